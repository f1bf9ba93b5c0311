/*
 * Runs the updater's check against a local TLS feed server and pins which release is offered,
 * which error text comes back and what is sent on the wire. The fixture makes a test CA and a
 * server that uses it. A test registers routes on that server, then check() builds an updater from
 * config() through check_with() and runs it. What the server recorded afterwards shows which
 * endpoints were asked and with which headers. check_with() installs a comparator that accepts any
 * differing version, so a test of the default rule builds its own updater.
 */
#include <gtest/gtest.h>

#include "platform/updater/updater.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so it must outlive the object; the tests pass string
  // literals. The old value is copied before setenv, which may invalidate what getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  // A variable that did not exist is removed again, while one that was set to an empty text gets
  // that empty text back. Nested guards for one variable unwind in reverse order, so the inner one
  // restores the outer one's value.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  // Empty optional means the variable was not set, which differs from set but empty.
  std::optional<std::string> old_;
};

// platforms_json is pasted in as raw JSON, so it must be a complete object. With "0.3.0" and "{}"
// the result is {"version":"0.3.0","notes":"Notes of 0.3.0","platforms":{}}.
std::string manifest(const std::string& version, const std::string& platforms_json) {
  return R"({"version":")" + version + R"(","notes":"Notes of )" + version + R"(","platforms":)" + platforms_json + "}";
}

// Builds a platforms object with a single entry. The signature is a fixed text, since these tests
// only look at whether it is handed through.
std::string app_entry(const std::string& url, const std::string& key = "darwin-aarch64-app") {
  return R"({")" + key + R"(":{"url":")" + url + R"(","signature":"c2ln"}})";
}

class UpdaterFeed : public ::testing::Test {
 protected:
  // The CA has to exist before the server, which takes it as an argument. The executable sits in a
  // .app/Contents/MacOS folder because the updater derives the bundle to replace from that path
  // and refuses to build otherwise.
  void SetUp() override {
    ca = make_test_ca(dir / "ca", "feed");
    server = std::make_unique<FeedServer>(dir.path(), ca);
    executable = dir / "apps/Havenor.app/Contents/MacOS/havenor-desktop";
    write_file(executable, "#!/bin/sh\n");
  }

  // A complete configuration that builds; tests change single fields of the returned copy. ca_file
  // makes the updater accept the fixture's server.
  UpdaterConfig config(std::vector<std::string> endpoints) {
    UpdaterConfig c;
    c.endpoints = std::move(endpoints);
    c.pubkey = "unused by the check";
    // The versions in the tests are chosen against this one: 0.3.0 is higher, 0.2.8 is lower.
    c.current_version = "0.2.9";
    c.ca_file = ca.ca_cert;
    c.executable_path = executable;
    return c;
  }

  std::expected<std::optional<Update>, std::string> check(std::vector<std::string> endpoints) {
    return check_with(config(std::move(endpoints)));
  }
  // The result has two layers: an error means the check failed, an empty optional means it
  // succeeded with nothing to offer. Setup errors get the prefix "build: ", so an expected text
  // without it also proves that the error came from check().
  std::expected<std::optional<Update>, std::string> check_with(UpdaterConfig c) {
    auto updater = UpdaterBuilder(std::move(c))
                       .version_comparator([](Version current, Version release) { return current != release; })
                       .build();
    if (!updater) return std::unexpected("build: " + updater.error());
    return updater->check();
  }
  // Paths in the order the server recorded them, over all checks made so far in the test.
  std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const auto& r : server->requests()) paths.push_back(r["path"]);
    return paths;
  }

  // Declared before the server so that it is destroyed after it; the server is given this folder's
  // path.
  TempDir dir;
  TestCa ca;
  // Held by pointer because it can only be constructed in SetUp, once the CA is there.
  std::unique_ptr<FeedServer> server;
  fs::path executable;
  RefusingPort refused;
};

TEST_F(UpdaterFeed, OffersADifferentVersionWithItsDescriptor) {
  server->route("/latest.json", 200, manifest("0.3.0", app_entry("https://h/Havenor-0.3.0.tar.gz")));
  auto result = check({server->url("/latest.json")});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  // The first star opens the expected, the second the optional; both were asserted above.
  const Update& u = **result;
  EXPECT_EQ(u.version, "0.3.0");
  EXPECT_EQ(u.current_version, "0.2.9");
  EXPECT_EQ(u.notes, "Notes of 0.3.0");
  EXPECT_EQ(u.download_url, "https://h/Havenor-0.3.0.tar.gz");
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.raw_json["version"], "0.3.0");
  // The bundle is what remains after dropping havenor-desktop, MacOS and Contents from the
  // executable's path.
  EXPECT_EQ(u.settings.extract_path, dir / "apps/Havenor.app");
  EXPECT_EQ(u.settings.target, "darwin-aarch64-app");

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
  // The agent string carries the running version, not the offered one.
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "havenor-updater/0.2.9");
}

// With the "differs" comparator even the older 0.2.8 is offered. "v0.2.9" is not, because the
// leading v is dropped before comparing. "0.2.9+build" is, so build metadata takes part in the
// inequality.
TEST_F(UpdaterFeed, VersionRuleDecidesAlone) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.2.9", false}, {"v0.2.9", false}, {"0.2.8", true}, {"0.2.9-beta", true}, {"0.2.9+build", true}};
  for (const auto& c : cases) {
    // The loop relies on a second route() for the same path replacing the earlier answer.
    server->route("/latest.json", 200, manifest(c.version, app_entry("https://h/p.tar.gz")));
    auto result = check({server->url("/latest.json")});
    ASSERT_TRUE(result.has_value()) << c.version << ": " << result.error();
    EXPECT_EQ(result->has_value(), c.offered) << c.version;
  }
  // Without a rule of the caller's, only a higher version is offered.
  server->route("/latest.json", 200, manifest("0.2.8", app_entry("https://h/p.tar.gz")));
  auto updater = UpdaterBuilder(config({server->url("/latest.json")})).build();
  ASSERT_TRUE(updater.has_value());
  EXPECT_FALSE(updater->check()->has_value());
}

// A 204 ends the check with no update. A bad status, an unreachable host or an unusable manifest
// moves on to the next endpoint. If none succeeds, the last recorded error is reported; a 404
// records none, so after an unreachable host the connection error stands, and a lone 404 gives the
// general text.
TEST_F(UpdaterFeed, EndpointOrderAndStatusRules) {
  server->route("/204", 204);
  server->route("/404", 404, "gone");
  server->route("/500", 500, "broken");
  // Well-formed JSON without url or platforms: the next endpoint is still tried, unlike the body
  // of /not-json, which ends the check.
  server->route("/invalid", 200, R"({"version":"0.3.0"})");
  server->route("/valid", 200, manifest("0.3.0", app_entry("https://h/valid.tar.gz")));
  server->route("/not-json", 200, "<html>");
  const auto refused_url = refused.url("/latest.json");
  const std::string connection_error = "error sending request for url (" + refused_url + ")";
  const std::string no_url = "the `url` field was not set on the updater response";

  // When error is set, offered is not looked at.
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string error;  // empty: succeeds
    bool offered;
  } cases[] = {
      {"204 after a failed endpoint", {refused_url, server->url("/204")}, "", false},
      {"only 404", {server->url("/404")}, "Could not fetch a valid release JSON from the remote", false},
      {"unreachable then 404", {refused_url, server->url("/404")}, connection_error, false},
      {"500 then valid", {server->url("/500"), server->url("/valid")}, "", true},
      {"invalid then valid", {server->url("/invalid"), server->url("/valid")}, "", true},
      {"unreachable then valid", {refused_url, server->url("/valid")}, "", true},
      {"only invalid", {server->url("/invalid")}, no_url, false},
      {"invalid then unreachable", {server->url("/invalid"), refused_url}, connection_error, false},
      {"unreachable then invalid", {refused_url, server->url("/invalid")}, no_url, false},
      {"not JSON stops at once",
       {server->url("/not-json"), server->url("/valid")},
       "error decoding response body for url (" + server->url("/not-json") + ")",
       false},
      {"bad URL stops at once", {"not a url", server->url("/valid")}, "invalid URL `not a url`: Bad scheme", false},
  };
  for (const auto& c : cases) {
    auto result = check(c.endpoints);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      ASSERT_EQ(result->has_value(), c.offered) << c.name;
      if (c.offered) {
        EXPECT_EQ((*result)->download_url, "https://h/valid.tar.gz") << c.name;
      }
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  // The answers that end the check never let it go on to the valid endpoint.
  auto paths = requested_paths();
  // The three are the cases with offered set to true. A higher count would mean that the non-JSON
  // body or the bad URL did not stop its check.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/valid"), 3);
}

// The more specific "-app" key wins over the plain one, and a manifest without platforms falls
// back to its top-level url.
TEST_F(UpdaterFeed, PackageLookedUpBeforeTheRule) {
  const std::string plain_and_app =
      R"({"darwin-aarch64":{"url":"https://h/plain","signature":"a"},"darwin-aarch64-app":{"url":"https://h/app","signature":"b"}})";
  server->route("/both", 200, manifest("0.3.0", plain_and_app));
  server->route("/plain", 200, manifest("0.3.0", app_entry("https://h/plain", "darwin-aarch64")));
  // Same version as the running one, so the rule alone would report no update; the missing package
  // has to surface first.
  server->route("/neither", 200, manifest("0.2.9", app_entry("https://h/x", "linux-x86_64")));
  server->route("/top-level", 200, R"({"version":"0.3.0","url":"https://h/top","signature":"t"})");
  EXPECT_EQ(check({server->url("/both")}).value()->download_url, "https://h/app");
  EXPECT_EQ(check({server->url("/plain")}).value()->download_url, "https://h/plain");
  EXPECT_EQ(check({server->url("/top-level")}).value()->download_url, "https://h/top");
  auto neither = check({server->url("/neither")});  // versions equal, still an error
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(),
            "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found in the "
            "response `platforms` object");
}

TEST_F(UpdaterFeed, CertificateOfAnotherCaIsRefused) {
  TempDir other_dir;
  auto other_ca = make_test_ca(other_dir / "ca", "stranger");
  // Its certificate comes from other_ca, while config() still names the fixture's CA file.
  FeedServer stranger(other_dir.path(), other_ca);
  stranger.route("/latest.json", 200, manifest("0.3.0", app_entry("https://h/p")));
  auto result = check({stranger.url("/latest.json")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error sending request for url (" + stranger.url("/latest.json") + ")");
  // The TLS handshake fails before any HTTP request is sent, so nothing was recorded.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(UpdaterFeed, RedirectsBodiesAndHeaders) {
  server->route("/moved", 302, "", {}, {{"headers", {{"Location", server->url("/valid")}}}});
  server->route("/valid", 200, manifest("0.3.0", app_entry("https://h/valid")));
  server->route("/cut", 200, manifest("0.3.0", app_entry("https://h/valid")), {}, {{"truncate", true}});
  EXPECT_EQ(check({server->url("/moved")}).value()->download_url, "https://h/valid");
  // The cut answer has status 200, but its body ends early. That ends the check, although the next
  // endpoint would have worked.
  auto cut = check({server->url("/cut"), server->url("/valid")});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), "request or response body error for url (" + server->url("/cut") + ")");

  auto c = config({server->url("/valid")});
  // The lower-case name is deliberate: header names are case-insensitive, so this one must replace
  // the default Accept, not join it.
  c.headers = {{"accept", "application/vnd.feed+json"}, {"X-Channel", "beta"}};
  ASSERT_TRUE(check_with(c).has_value());
  auto last = server->requests().back()["headers"];
  EXPECT_EQ(last["accept"], "application/vnd.feed+json");
  // The recorded names are looked up with exact case, so a default header sent as well would show
  // up here.
  EXPECT_FALSE(last.contains("Accept"));
  EXPECT_EQ(last["X-Channel"], "beta");
}

TEST_F(UpdaterFeed, ProxiesFromTheEnvironment) {
  server->route("/valid", 200, manifest("0.3.0", app_entry("https://h/valid")));
  TempDir proxy_dir;
  ConnectProxy proxy(proxy_dir.path());
  const std::string feed_host = "127.0.0.1:" + std::to_string(server->port());
  const std::string dead_proxy = "http://127.0.0.1:" + refused.url("").substr(18);
  // Blanks settings inherited from the machine for the whole test. An empty value counts as not
  // set, which the blocks below also use to switch single variables off.
  ScopedEnv no_lower("no_proxy", ""), no_upper("NO_PROXY", ""), all_lower("all_proxy", ""), all_upper("ALL_PROXY", "");
  {
    ScopedEnv upper("HTTPS_PROXY", proxy.url().c_str()), lower("https_proxy", "");
    ASSERT_TRUE(check({server->url("/valid")}).has_value());
    EXPECT_EQ(proxy.targets(), feed_host + "\n");  // the request went through the tunnel
  }
  {
    // Lower case first; a proxy that is down fails the request.
    ScopedEnv upper("HTTPS_PROXY", proxy.url().c_str()), lower("https_proxy", dead_proxy.c_str());
    // The dead proxy is neither skipped for a direct connection nor replaced by the working one in
    // HTTPS_PROXY.
    auto through_dead = check({server->url("/valid")});
    ASSERT_FALSE(through_dead.has_value());
    EXPECT_EQ(through_dead.error(), "error sending request for url (" + server->url("/valid") + ")");
    // From here to the end of the block the host is exempt, so the request goes direct and the
    // dead proxy no longer matters.
    ScopedEnv bypass("NO_PROXY", "127.0.0.1");
    EXPECT_TRUE(check({server->url("/valid")}).has_value());
  }
  {
    ScopedEnv https_unset("HTTPS_PROXY", ""), all("ALL_PROXY", proxy.url().c_str());
    ASSERT_TRUE(check({server->url("/valid")}).has_value());
    // One line more than after the first block: ALL_PROXY served this check, and the second block
    // sent nothing through the working proxy.
    EXPECT_EQ(proxy.targets(), feed_host + "\n" + feed_host + "\n");
  }
}

TEST_F(UpdaterFeed, AFeedThatNeverAnswersCountsAsAFailedRequest) {
  SilentPort silent;
  server->route("/valid", 200, manifest("0.3.0", app_entry("https://h/valid")));
  auto c = config({silent.url("/latest.json"), server->url("/valid")});
  // Both checks below wait this long on the silent endpoint. The first still succeeds afterwards,
  // so the time spent there does not use up the next endpoint's.
  c.check_timeout = std::chrono::seconds(1);
  auto result = check_with(c);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->has_value());
  c.endpoints = {silent.url("/latest.json")};
  EXPECT_EQ(check_with(c).error(), "error sending request for url (" + silent.url("/latest.json") + ")");
}

// Building reports a missing endpoint list or an executable outside a bundle. It does not need a
// feed that answers.
TEST(UpdaterBuilder, SetupErrors) {
  UpdaterConfig c;
  c.current_version = "0.2.9";
  c.executable_path = "/Applications/Havenor.app/Contents/MacOS/havenor-desktop";
  EXPECT_EQ(UpdaterBuilder(c).build().error(), "Updater does not have any endpoints set.");
  c.endpoints = {"https://127.0.0.1:1/latest.json"};
  EXPECT_TRUE(UpdaterBuilder(c).build().has_value());
  // Each path breaks one part of the pattern X.app/Contents/MacOS/program: no bundle at all, no
  // .app ending, no MacOS folder, no Contents folder.
  for (const char* outside : {"/usr/bin/havenor-desktop", "/x/Havenor/Contents/MacOS/havenor-desktop",
                              "/x/Havenor.app/Contents/havenor-desktop", "/x/Havenor.app/MacOS/havenor-desktop"}) {
    c.executable_path = outside;
    EXPECT_EQ(UpdaterBuilder(c).build().error(), "Failed to determine updater package extract path.") << outside;
  }
  c.executable_path.reset();  // this test program itself, which lies in no bundle
  EXPECT_EQ(UpdaterBuilder(c).build().error(), "Failed to determine updater package extract path.");
  EXPECT_EQ(bundle_of_executable("/A/My App.app/Contents/MacOS/run"), fs::path("/A/My App.app"));
}

}  // namespace
}  // namespace havenor::platform::updater
