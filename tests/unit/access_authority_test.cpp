#include <gtest/gtest.h>

#include <string>

#include "platform/acl.hpp"

using namespace havenor::platform;

namespace {

LabelPattern label(const char* text) { return *LabelPattern::compile(text); }
RemoteOrigin remote(const char* text) { return *RemoteOrigin::compile(text); }

CallOrigin local_page(std::string window, std::string webview = "other") {
  return CallOrigin{std::move(window), std::move(webview), "havenor://localhost/index.html", true};
}
CallOrigin remote_page(std::string url, std::string window = "w") {
  return CallOrigin{std::move(window), "other", std::move(url), false};
}

// A small authority: "m|local" for local pages in window "w", "m|remote" for http://ok/ in window "w" or webview
// "v", and "m|both" allowed to window "w" but denied to remote pages.
class AccessAuthorityDecide : public ::testing::Test {
 protected:
  AccessAuthorityDecide() : authority_(make()) {}

  static AccessAuthority make() {
    CommandGrants allowed;
    allowed["m|local"] = {CapabilityGrant{std::nullopt, {label("w")}, {}, LocalOrigin{}}};
    allowed["m|remote"] = {CapabilityGrant{std::nullopt, {label("w")}, {label("v")}, remote("http://ok")}};
    allowed["m|both"] = {CapabilityGrant{std::nullopt, {label("w")}, {}, LocalOrigin{}},
                         CapabilityGrant{std::nullopt, {label("w")}, {}, remote("http://ok")}};
    CommandGrants denied;
    denied["m|both"] = {CapabilityGrant{std::nullopt, {label("*")}, {}, remote("http://*:*")}};
    return AccessAuthority({}, std::move(allowed), std::move(denied), {}, {}, false);
  }

  AccessAuthority authority_;
};

TEST_F(AccessAuthorityDecide, LocalGrantsServeOnlyEmbeddedPages) {
  auto admitted = authority_.decide(local_page("w"), "m|local");
  ASSERT_TRUE(admitted.has_value());
  ASSERT_EQ(admitted->size(), 1u);
  EXPECT_EQ((*admitted)[0], &authority_.allowed().at("m|local")[0]);
  // A remote page whose URL would fit gets nothing from a local grant, and a local page nothing from a remote one.
  EXPECT_FALSE(authority_.decide(remote_page("http://ok/"), "m|local").has_value());
  EXPECT_FALSE(authority_.decide(CallOrigin{"w", "other", "http://ok/", true}, "m|remote").has_value());
}

TEST_F(AccessAuthorityDecide, RemoteGrantsGoByUrlThenWebviewOrWindowLabel) {
  EXPECT_TRUE(authority_.decide(remote_page("http://ok/page"), "m|remote").has_value());
  EXPECT_FALSE(authority_.decide(remote_page("http://other/page"), "m|remote").has_value());
  EXPECT_FALSE(authority_.decide(remote_page(""), "m|remote").has_value());
  EXPECT_FALSE(authority_.decide(remote_page("http://ok/", "W"), "m|remote").has_value());
  // The webview pattern admits a caller whose window label does not fit.
  EXPECT_TRUE(authority_.decide(CallOrigin{"elsewhere", "v", "http://ok/", false}, "m|remote").has_value());
}

TEST_F(AccessAuthorityDecide, DeniedCommandsComeFirst) {
  EXPECT_FALSE(authority_.decide(remote_page("http://ok/"), "m|both").has_value());
  // The denial names remote pages only, so the local grant still applies.
  auto admitted = authority_.decide(local_page("w"), "m|both");
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->size(), 1u);
}

TEST_F(AccessAuthorityDecide, RefusalNamesTheKeyAsSent) {
  for (const char* key : {"m|unknown", "M|local", "", "m|local\n"}) {
    auto refused = authority_.decide(local_page("w"), key);
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_EQ(refused.error(), refusal_error(key));
    EXPECT_NE(refused.error().find(std::string("\"") + key + "\""), std::string::npos);
  }
}

TEST(AccessAuthorityOrigin, CopiesShareTheCompiledPattern) {
  const RemoteOrigin origin = remote("http://127.0.0.1:*");
  const RemoteOrigin copy = origin;
  EXPECT_EQ(copy.pattern.get(), origin.pattern.get());
  EXPECT_EQ(copy.pattern_text, "http://127.0.0.1:*");
  auto invalid = RemoteOrigin::compile("http://h/:id");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(invalid.error().find("http://h/:id"), std::string::npos);
}

}  // namespace
