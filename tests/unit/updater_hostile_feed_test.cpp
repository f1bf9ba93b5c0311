// A feed that serves a huge body or one nested without end: the check fails with the reader's error, in bounded
// memory and without running out of stack.
#include <gtest/gtest.h>

#include <string>

#include "platform/updater/manifest.hpp"
#include "platform/updater/updater.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;

// A valid manifest left open at the value of an unknown member x; the caller adds that value and
// the closing brace. As the rest is valid, a failure can only come from the size or depth of x.
const std::string manifest_head =
    R"({"version":"0.3.0","platforms":{"darwin-aarch64-app":{"url":"https://h/p.tar.gz","signature":"c2ln"}},"x":)";

// nested(2) gives [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class UpdaterHostileFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    ca = make_test_ca(dir / "ca", "feed");
    server = std::make_unique<FeedServer>(dir.path(), ca);
    executable = dir / "apps/Havenor.app/Contents/MacOS/havenor-desktop";
    write_file(executable, "#!/bin/sh\n");
  }

  // Serves the body from a file and checks with the default version rule, under which 0.3.0 is
  // offered to 0.2.9.
  std::expected<std::optional<Update>, std::string> check_body(const std::string& body) {
    write_file(dir / "body.json", body);
    server->route("/latest.json", 200, "", dir / "body.json");
    UpdaterConfig c;
    c.endpoints = {server->url("/latest.json")};
    c.pubkey = "unused by the check";
    c.current_version = "0.2.9";
    c.ca_file = ca.ca_cert;
    c.executable_path = executable;
    auto updater = UpdaterBuilder(std::move(c)).build();
    if (!updater) return std::unexpected("build: " + updater.error());
    return updater->check();
  }

  TempDir dir;
  TestCa ca;
  std::unique_ptr<FeedServer> server;
  fs::path executable;
};

TEST_F(UpdaterHostileFeed, HugeBodyIsABodyErrorNotHeldInMemory) {
  // 40 << 20 is 41943040 bytes, or 40 MiB.
  auto result = check_body(manifest_head + "\"" + std::string(std::size_t{40} << 20, 'a') + "\"}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "request or response body error for url (" + server->url("/latest.json") + ")");
}

TEST_F(UpdaterHostileFeed, LongButReasonableManifestStillReads) {
  // 1 MiB passes, so the size limit lies between this and the 40 MiB refused above.
  auto result = check_body(manifest_head + "\"" + std::string(std::size_t{1} << 20, 'a') + "\"}");
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "0.3.0");
}

TEST_F(UpdaterHostileFeed, DeeplyNestedBodyIsNotJson) {
  // 400000 brackets are well under the 1 MiB that is accepted, so it is the depth that fails here,
  // not the size.
  auto result = check_body(manifest_head + nested(200000) + "}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error decoding response body for url (" + server->url("/latest.json") + ")");
}

// With the enclosing object, depth 127 makes 128 levels and still reads; depth 128 makes 129 and
// is refused. The 100000 case shows that the reader stops at the limit instead of recursing on.
TEST(UpdaterFeedDepth, NestingLimitOfTheReader) {
  struct Case { std::size_t depth; bool ok; };
  // The manifest object itself is one level.
  for (const Case c : {Case{126, true}, Case{127, true}, Case{128, false}, Case{100000, false}}) {
    auto document = parse_feed_json("{\"x\":" + nested(c.depth) + "}", nullptr);
    EXPECT_EQ(document.has_value(), c.ok) << c.depth;
    if (!document) {
      EXPECT_EQ(document.error(), "recursion limit exceeded") << c.depth;
    }
  }
}

}  // namespace
}  // namespace havenor::platform::updater
