/*
 * Drives the updater's download step end to end against a local HTTPS server with freshly made
 * keys. The fixture publishes a manifest, lets a real check turn it into an Update, and the tests
 * then call download() on that descriptor. They cover genuine packages, the exact text of each
 * failure, which fault wins when there are several, and the time limits. Errors are compared as
 * whole strings because they are what the user reads.
 */
#include <gtest/gtest.h>

#include "platform/updater/updater.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;

// Packages published to a local HTTPS feed, fetched with the descriptor a real check produced.
class UpdaterDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the server needs the CA, and the package must be on disk before a test
    // signs or serves it. The second key exists to make well-formed signatures that the configured
    // public key must reject.
    ca = make_test_ca(dir / "ca", "download");
    server = std::make_unique<FeedServer>(dir.path(), ca);
    key = make_minisign_key(dir.path(), "release");
    other = make_minisign_key(dir.path(), "other");
    package = dir / "feed/Havenor-0.3.0.tar.gz";
    std::string bytes(300000, '\0');
    // Gives a repeatable pattern with values from 0 to 250. Since 7919 leaves 138 modulo 251, the
    // bytes begin 0, 138, 25 and repeat after 251 positions.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7919 % 251);
    write_file(package, bytes);
    executable = dir / "apps/Havenor.app/Contents/MacOS/havenor-desktop";
    write_file(executable, "old");
  }

  // Publishes a manifest naming `url` with `signature_file` and checks the feed; the descriptor must come.
  Update offered(const std::string& url, const std::string& signature_file, const std::string& pubkey) {
    // The version has to stay above the current_version set below for the feed to be an offer. The
    // signature file travels Base64-encoded inside the JSON, so even malformed file contents reach
    // the descriptor intact.
    server->route("/latest.json", 200,
                  R"({"version":"0.3.0","platforms":{"darwin-aarch64-app":{"url":")" + url + R"(","signature":")" +
                      base64_encode(signature_file) + R"("}}})");
    UpdaterConfig c;
    c.endpoints = {server->url("/latest.json")};
    // Not judged by the check: tests pass "RWQ*" here and still receive a descriptor, so a bad key
    // shows up at download().
    c.pubkey = pubkey;
    c.current_version = "0.2.9";
    c.ca_file = ca.ca_cert;
    c.executable_path = executable;
    auto update = UpdaterBuilder(c).build().value().check();
    // The first test catches a failed check, the second a check that succeeded but found nothing.
    // Throwing ends the test before the double dereference.
    if (!update || !*update) throw std::runtime_error("no update offered");
    return std::move(**update);
  }

  // Declared first and so destroyed last, after the server that serves files from this folder.
  TempDir dir;
  TestCa ca;
  std::unique_ptr<FeedServer> server;
  MinisignKey key, other;
  fs::path package, executable;
};

TEST_F(UpdaterDownload, GenuinePackagesOfBothSignatureKindsArrive) {
  server->route("/pkg", 200, "", package);
  for (bool legacy : {false, true}) {
    auto update = offered(server->url("/pkg"), minisign_sign(key, package, legacy), key.pubkey_base64);
    auto bytes = update.download();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, bytes_of(read_file(package)));
  }
  // Each pass makes a feed request and then a package request, so the last one recorded belongs to
  // the download and not to the check.
  auto last = server->requests().back();
  EXPECT_EQ(last["path"], "/pkg");
  EXPECT_EQ(last["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(last["headers"]["User-Agent"], "havenor-updater/0.2.9");
}

TEST_F(UpdaterDownload, FailuresAsTheUserReadsThem) {
  const std::string genuine = minisign_sign(key, package, false);
  const std::string by_other = minisign_sign(other, package, false);
  // One extra byte leaves the signature well formed and from the right key, so verifying the
  // contents is the step that has to fail.
  write_file(dir / "feed/altered.tar.gz", read_file(package) + "x");
  server->route("/pkg", 200, "", package);
  server->route("/altered", 200, "", dir / "feed/altered.tar.gz");
  server->route("/404", 404, "no such package");
  server->route("/599", 599, "odd");
  server->route("/cut", 200, "", package, {{"truncate", true}});
  RefusingPort nobody;
  const std::string refused = nobody.url("/pkg");

  // Each row has a single fault, with everything else genuine, so the message can be traced to one
  // cause. "RWQ*" fails on "*", which is byte 42 at offset 3.
  struct Case {
    const char* name;
    std::string url, signature, pubkey, error;
  } cases[] = {
      {"404", server->url("/404"), genuine, key.pubkey_base64, "`Download request failed with status: 404 Not Found`"},
      {"unknown status", server->url("/599"), genuine, key.pubkey_base64,
       "`Download request failed with status: 599 <unknown status code>`"},
      {"altered after signing", server->url("/altered"), genuine, key.pubkey_base64,
       "The signature verification failed"},
      {"signed by another key", server->url("/pkg"), by_other, key.pubkey_base64,
       "The signature was created with a different key than the one provided"},
      {"public key not Base64", server->url("/pkg"), genuine, "RWQ*", "Invalid symbol 42, offset 3."},
      {"signature file not minisign", server->url("/pkg"), "just some text\n", key.pubkey_base64,
       "Invalid encoding in minisign data"},
      {"body cut short", server->url("/cut"), genuine, key.pubkey_base64,
       "request or response body error for url (" + server->url("/cut") + ")"},
      {"nothing listening", refused, genuine, key.pubkey_base64, "error sending request for url (" + refused + ")"},
  };
  for (const auto& c : cases) {
    auto update = offered(c.url, c.signature, c.pubkey);
    auto bytes = update.download();
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
  }
  // A signature that is not Base64 at all, straight in the descriptor.
  auto update = offered(server->url("/pkg"), genuine, key.pubkey_base64);
  // offered() always encodes what it is given, so this fault has to be planted afterwards. The
  // space is byte 32 at offset 3.
  update.signature = "not base64";
  EXPECT_EQ(update.download().error(), "Invalid symbol 32, offset 3.");
}

// Large enough that the body is taken in many pieces while it is hashed and its pages are faulted in ahead.
TEST_F(UpdaterDownload, LargePackagesArriveWholeAndAlteredOnesFail) {
  // 20 MiB, or 20971520 bytes.
  std::string bytes(std::size_t(20) << 20, '\0');
  std::uint64_t x = 88172645463325252u;
  for (auto& b : bytes) {
    // A xorshift generator with a fixed seed, so the contents are the same on each run. The state
    // must not start at zero, because it would then stay zero and fill the package with one value.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = char(x);
  }
  const auto large = dir / "feed/large.tar.gz";
  write_file(large, bytes);
  // Flips one bit at offset 10498105, past the middle, and keeps the length, so a size check
  // cannot notice it. The genuine file must be written before this line, since the same buffer is
  // changed in place.
  bytes[bytes.size() / 2 + 12345] ^= 0x20;
  write_file(dir / "feed/large-altered.tar.gz", bytes);
  server->route("/large", 200, "", large);
  // Without a length the body grows as it comes, and moves while it is being hashed.
  server->route("/large-unsized", 200, "", large, {{"no_length", true}});
  server->route("/large-altered", 200, "", dir / "feed/large-altered.tar.gz");
  // Read back from disk because the buffer now holds the altered package.
  const auto genuine = bytes_of(read_file(large));
  for (bool legacy : {false, true}) {
    const std::string signature = minisign_sign(key, large, legacy);
    for (const char* path : {"/large", "/large-unsized"}) {
      // The view makes this a comparison of text; two plain char pointers would be compared by
      // address.
      if (legacy && path == std::string_view("/large-unsized")) continue;  // nothing is hashed on the way
      auto got = offered(server->url(path), signature, key.pubkey_base64).download();
      ASSERT_TRUE(got.has_value()) << path << " legacy=" << legacy << ": " << got.error();
      // Comparing inside EXPECT_TRUE keeps package bytes out of the failure message.
      EXPECT_TRUE(*got == genuine) << path << " legacy=" << legacy;
    }
    EXPECT_EQ(offered(server->url("/large-altered"), signature, key.pubkey_base64).download().error(),
              "The signature verification failed")
        << "legacy=" << legacy;
  }
}

// The key and signature are read before the body arrives, yet the status and the body are judged first.
TEST_F(UpdaterDownload, FaultsOfTheDownloadComeBeforeFaultsOfTheKeyAndSignature) {
  const std::string genuine = minisign_sign(key, package);
  write_file(dir / "feed/altered.tar.gz", read_file(package) + "x");
  server->route("/pkg", 200, "", package);
  server->route("/altered", 200, "", dir / "feed/altered.tar.gz");
  server->route("/404", 404, "no such package");
  server->route("/cut", 200, "", package, {{"truncate", true}});
  const std::string cut = "request or response body error for url (" + server->url("/cut") + ")";
  RefusingPort nobody;
  const std::string refused = nobody.url("/pkg");
  const std::string by_other = minisign_sign(other, package);

  // Nearly all rows combine two faults, and the expected text shows which one wins. Status,
  // connection and body errors come first. Among the rest, an unreadable signature or a different
  // key is reported ahead of a failed verification, which is why the altered package never gives
  // that message here.
  struct Case {
    const char* name;
    std::string url, signature, pubkey, error;
  } cases[] = {
      {"404, key not Base64", server->url("/404"), genuine, "RWQ*",
       "`Download request failed with status: 404 Not Found`"},
      {"404, signature not minisign", server->url("/404"), "just some text\n", key.pubkey_base64,
       "`Download request failed with status: 404 Not Found`"},
      {"404, another key", server->url("/404"), by_other, key.pubkey_base64,
       "`Download request failed with status: 404 Not Found`"},
      {"cut short, key not Base64", server->url("/cut"), genuine, "RWQ*", cut},
      {"cut short, another key", server->url("/cut"), by_other, key.pubkey_base64, cut},
      {"cut short, genuine", server->url("/cut"), genuine, key.pubkey_base64, cut},
      {"nothing listening, key not Base64", refused, genuine, "RWQ*",
       "error sending request for url (" + refused + ")"},
      {"altered, signature not minisign", server->url("/altered"), "just some text\n", key.pubkey_base64,
       "Invalid encoding in minisign data"},
      {"altered, another key", server->url("/altered"), by_other, key.pubkey_base64,
       "The signature was created with a different key than the one provided"},
      {"whole, key not Base64", server->url("/pkg"), genuine, "RWQ*", "Invalid symbol 42, offset 3."},
  };
  for (const auto& c : cases) {
    auto bytes = offered(c.url, c.signature, c.pubkey).download();
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
  }
}

TEST_F(UpdaterDownload, StalledDownloadsFail) {
  server->route("/stall", 200, "", package, {{"stall", true}});
  // The settings live in the descriptor, so this one object serves the whole test, with its limits
  // and URL changed between downloads.
  auto update = offered(server->url("/stall"), minisign_sign(key, package), key.pubkey_base64);
  // The limit is the time since the last byte: the failure comes once it has passed, not seconds later.
  update.settings.download_stall_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(update.download().error(), "request or response body error for url (" + server->url("/stall") + ")");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the stall limit was really waited out and not cut short by another
  // error. The upper one leaves 1.5 seconds for a busy machine.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::milliseconds(2500));

  // Pauses each shorter than the limit never add up to a stall.
  server->route("/slow", 200, "", package, {{"trickle", {5, 0.3}}});
  // The signature still fits because this route serves the same package, and the one-second stall
  // limit from above remains in force.
  update.download_url = server->url("/slow");
  auto slow = update.download();
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ(*slow, bytes_of(read_file(package)));

  // A server that never answers: the connection's own limit, or the stall rule when it is the shorter.
  SilentPort silent;
  update.download_url = silent.url("/pkg");
  // No response ever starts here, so the failure is one of sending the request, unlike the stalled
  // body above.
  const std::string unanswered = "error sending request for url (" + silent.url("/pkg") + ")";
  // The two limits swap roles between the calls, 1 second against 60. Both give the same message,
  // so if the shorter one were ignored the test would show it by running far longer, not by
  // failing on the text.
  update.settings.connect_timeout = std::chrono::seconds(1);
  update.settings.download_stall_timeout = std::chrono::seconds(60);
  EXPECT_EQ(update.download().error(), unanswered);
  update.settings.connect_timeout = std::chrono::seconds(60);
  update.settings.download_stall_timeout = std::chrono::seconds(1);
  EXPECT_EQ(update.download().error(), unanswered);
}

}  // namespace
}  // namespace havenor::platform::updater
