/*
 * Checks the access authority that build_access_authority() returns, first the shape of its tables
 * and then the answers decide() gives for a calling page and a "module|command" key. One authority
 * is built for the whole suite and merely read, so the tests do not depend on each other's order.
 * Grants are compared by address as well as by content, because a decision points into the
 * allowed() table. The last test checks that the generated application context carries an
 * authority too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "config/access.hpp"
#include "config/context.hpp"

using namespace havenor;
using platform::CallOrigin;

namespace {

class AccessTables : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. authority() dereferences this pointer unchecked, so
  // the build has to yield a non-null authority.
  static void SetUpTestSuite() { authority_ = build_access_authority(); }
  static void TearDownTestSuite() { authority_.reset(); }
  static const platform::AccessAuthority& authority() { return *authority_; }

  // Every command key of the catalogue: a built-in module's manifest "core:x" answers to "x|command".
  static std::vector<std::string> catalogue_keys() {
    std::vector<std::string> keys;
    for (const auto& [name, manifest] : authority().catalogue()) {
      // "core:window" loses its five-character prefix and gives keys such as "window|close", while
      // "dialog" is used as it stands. The plain "core" manifest has no permissions and so adds no
      // key.
      const std::string module = name.starts_with("core:") ? name.substr(5) : name;
      for (const auto& [id, permission] : manifest.permissions) {
        // Deny lists are skipped. A command that several permissions allow appears several times,
        // which does no harm because callers search the list or walk through it.
        for (const auto& command : permission.allow) keys.push_back(module + "|" + command);
      }
    }
    return keys;
  }

  static inline std::shared_ptr<const platform::AccessAuthority> authority_;
};

// The final true marks a page served from the application itself. The same address with false is
// refused further down, so this flag decides and not the URL.
const CallOrigin boot_page{"main", "main", "havenor://localhost/index.html", true};

// One label fills both leading fields, so a test that passes another label changes them together.
CallOrigin remote_page(std::string url, std::string window = "main") {
  return CallOrigin{window, window, std::move(url), false};
}

TEST_F(AccessTables, CatalogueFollowsTheNamingRule) {
  // manifest, permissions, default group members
  const std::vector<std::tuple<std::string, std::size_t, std::size_t>> expected = {
      {"core", 0, 9},          {"core:app", 30, 8},       {"core:event", 8, 4},    {"core:image", 10, 5},
      {"core:menu", 44, 22},   {"core:path", 16, 8},      {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28}, {"dialog", 10, 3},       {"updater", 8, 4},
  };
  const auto& catalogue = authority().catalogue();
  // Has to stop the test on a mismatch: the loop below advances row once for each manifest and
  // would run past the twelve expected rows.
  ASSERT_EQ(catalogue.size(), 12u);
  std::size_t total = 0;
  // The rows are matched by position, so a new manifest must be entered where the catalogue's
  // iteration order puts it.
  auto row = expected.begin();
  for (const auto& [name, manifest] : catalogue) {
    const auto& [want_name, want_permissions, want_members] = *row++;
    EXPECT_EQ(name, want_name);
    EXPECT_EQ(manifest.permissions.size(), want_permissions) << name;
    EXPECT_EQ(manifest.default_group.members.size(), want_members) << name;
    EXPECT_EQ(manifest.default_group.identifier, "default");
    EXPECT_EQ(manifest.default_group.description, "");
    EXPECT_TRUE(manifest.groups.empty());
    total += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, id);
      // Exactly one command, in one of the two lists, is what makes reading element 0 below valid.
      ASSERT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
      const bool allows = !permission.allow.empty();
      const std::string command = allows ? permission.allow[0] : permission.deny[0];
      std::string hyphenated = command;
      // Commands use underscores and identifiers use hyphens: set_title becomes set-title, which
      // gives "allow-set-title" or "deny-set-title".
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      // The ask and confirm permissions of the dialog module may stand for the message command, so
      // their identifiers need not follow from the command name. The prefix check after this block
      // still applies to them.
      const bool question =
          name == "dialog" && command == "message" && (id.ends_with("-ask") || id.ends_with("-confirm"));
      if (!question) {
        EXPECT_EQ(id, (allows ? "allow-" : "deny-") + hyphenated);
      }
      EXPECT_EQ(id.starts_with("allow-"), allows) << id;
    }
    for (const std::string& member : manifest.default_group.members) {
      if (name == "core") {
        // The suffix ":default" has eight characters, so "core:window:default" is cut to
        // "core:window", which must itself be a manifest.
        EXPECT_TRUE(member.ends_with(":default") && catalogue.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << name << " " << member;
      }
    }
  }
  // Sum of the permissions column above, so both have to change together.
  EXPECT_EQ(total, 344u);
  for (const char* id : {"allow-ask", "deny-ask", "allow-confirm", "deny-confirm"}) {
    EXPECT_TRUE(catalogue.at("dialog").permissions.contains(id)) << id;
  }
  EXPECT_TRUE(catalogue.at("core:window").permissions.contains("allow-internal-toggle-maximise"));
  EXPECT_TRUE(catalogue.at("core:window").permissions.contains("deny-start-drag"));
}

TEST_F(AccessTables, GrantsAdmitTwoWindowCommandsOnly) {
  const auto& allowed = authority().allowed();
  ASSERT_EQ(allowed.size(), 2u);
  // Relies on the table iterating in key order, with the maximise key ahead of the drag key.
  EXPECT_EQ(allowed.begin()->first, maximise_toggle_command);
  EXPECT_EQ(std::next(allowed.begin())->first, window_drag_command);
  for (const auto& [key, grants] : allowed) {
    ASSERT_EQ(grants.size(), 3u) << key;
    EXPECT_TRUE(std::holds_alternative<platform::LocalOrigin>(grants[0].origin));
    EXPECT_EQ(std::get<platform::RemoteOrigin>(grants[1].origin).pattern_text, "http://127.0.0.1:*");
    EXPECT_EQ(std::get<platform::RemoteOrigin>(grants[2].origin).pattern_text, "http://localhost:*");
    for (const auto& grant : grants) {
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].text(), "main");
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope.has_value());
    }
  }
  // No denial is listed, so the refusals tested below cannot come from one.
  EXPECT_TRUE(authority().denied().empty());
  EXPECT_TRUE(authority().command_scopes().empty());
  EXPECT_TRUE(authority().global_scopes().empty());
  EXPECT_FALSE(authority().application_commands_need_grants());
}

TEST_F(AccessTables, PagesThatMayMoveTheWindow) {
  // The number is the index of the one grant expected to admit that caller.
  const std::vector<std::pair<CallOrigin, std::size_t>> admitted = {
      {boot_page, 0},
      {remote_page("http://127.0.0.1:8321/?havenor-desktop=1"), 1},
      {remote_page("http://127.0.0.1:40123/settings/family?tab=2#members"), 1},
      {remote_page("http://localhost:8321/"), 2},
  };
  for (const char* key : {window_drag_command, maximise_toggle_command}) {
    for (const auto& [caller, grant] : admitted) {
      auto decision = authority().decide(caller, key);
      // The message is built only on failure, so error() is read only when the decision holds no
      // value.
      ASSERT_TRUE(decision.has_value()) << caller.page_url << " " << decision.error();
      ASSERT_EQ(decision->size(), 1u);
      // Compares addresses: the decision must refer to the authority's own grant and not to a
      // copy, so it is usable only while the authority lives.
      EXPECT_EQ((*decision)[0], &authority().allowed().at(key)[grant]);
    }
  }
}

TEST_F(AccessTables, PagesThatMayNot) {
  const std::vector<CallOrigin> refused = {
      remote_page("https://127.0.0.1:8321/"),
      remote_page("http://127.0.0.2:8321/"),
      remote_page("http://192.168.1.20:8321/"),
      remote_page("http://127.0.0.1.evil.com/"),
      remote_page("havenor://localhost/index.html"),  // claims the scheme but was not served as an embedded page
      remote_page(""),
      remote_page("http://127.0.0.1:8321/", "Main"),
      CallOrigin{"Main", "Main", boot_page.page_url, true},
      CallOrigin{"settings", "settings", boot_page.page_url, true},
  };
  for (const char* key : {window_drag_command, maximise_toggle_command}) {
    for (const CallOrigin& caller : refused) {
      auto decision = authority().decide(caller, key);
      ASSERT_FALSE(decision.has_value()) << caller.window_label << " " << caller.page_url;
      // The text depends on the command alone, so it is the same for a wrong window and a wrong
      // address.
      EXPECT_EQ(decision.error(), platform::refusal_error(key));
    }
  }
}

TEST_F(AccessTables, EveryOtherCommandIsRefusedFromEveryPage) {
  const std::vector<CallOrigin> pages = {boot_page, remote_page("http://127.0.0.1:8321/?havenor-desktop=1"),
                                         remote_page("http://localhost:8321/")};
  const std::vector<std::string> keys = catalogue_keys();
  // Guards the loop below against passing for the wrong reason: badly formed keys would be refused
  // as well.
  for (const char* named : {"window|toggle_maximise", "window|close", "window|set_title", "dialog|message",
                            "dialog|open", "dialog|save", "updater|check", "updater|install"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), named), keys.end()) << named;
  }
  std::size_t checked = 0;
  for (const std::string& key : keys) {
    if (key == window_drag_command || key == maximise_toggle_command) continue;
    // Each of these pages is admitted for the two skipped commands, so a refusal here is due to
    // the command and not to the caller.
    for (const CallOrigin& page : pages) {
      EXPECT_FALSE(authority().decide(page, key).has_value()) << key;
    }
    ++checked;
  }
  // Counts keys, not page and key pairs, and fails if the catalogue shrinks so far that the loop
  // proves little.
  EXPECT_GT(checked, 160u);
}

TEST(AccessTablesContext, TheContextCarriesTheTables) {
  // An empty asset lookup is enough, because the access tables do not depend on it.
  const platform::AppContext context = generated_context({});
  ASSERT_NE(context.access, nullptr);
  EXPECT_EQ(context.access->allowed().size(), 2u);
}

}  // namespace
