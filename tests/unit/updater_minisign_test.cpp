/*
 * Checks that a package is accepted with a matching minisign signature and that a range of faults
 * each give their exact error text. The fixture makes two key pairs and signs one package with the
 * real minisign program, which must be on PATH. Tests pass the signature text on, intact or
 * edited, either to verify(), which judges one whole buffer, or to PackageVerifier, which takes
 * pieces through update() and gives its verdict at finish().
 */
#include <gtest/gtest.h>

#include "platform/updater/base64.hpp"
#include "platform/updater/minisign.hpp"
#include "updater_test_support.hpp"

namespace havenor::platform::updater {
namespace {

using namespace havenor::testsupport;

// Replaces line `index` of a minisign file with the Base64 of its decoded bytes after `edit`.
std::string edit_line(const std::string& file, std::size_t index, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at() throws on an index past the end, so the plain lines[index] below stays in range. Editing
  // the decoded bytes keeps the line valid Base64, so the planted fault lies in the minisign data
  // itself.
  auto raw = base64_decode(lines.at(index)).value();
  edit(raw);
  lines[index] = base64_encode(raw);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class UpdaterMinisign : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_minisign_key(dir.path(), "release");
    other = make_minisign_key(dir.path(), "other");
    write_file(dir / "package.tar.gz", package_text);
    signature = minisign_sign(key, dir / "package.tar.gz");
    legacy = minisign_sign(key, dir / "package.tar.gz", true);
    // This writes to the same .minisig path as the first signature, because the name comes from
    // the package alone. The tests therefore use the strings read back after each signing, not the
    // files.
    other_signature = minisign_sign(other, dir / "package.tar.gz");
  }
  std::expected<void, std::string> verify(std::string_view data, const std::string& sig_file,
                                          const std::string& pubkey_base64) {
    auto bytes = bytes_of(data);
    return verify_package_signature(bytes, base64_encode(sig_file), pubkey_base64);
  }

  TempDir dir;
  // The explicit length keeps the bytes after the embedded zero, where a plain C string would stop
  // at 14. The 29 counts 28 written characters plus the literal's own terminator.
  const std::string package_text = std::string("package bytes \0\xff with binary", 29);
  MinisignKey key, other;
  std::string signature, legacy, other_signature;
};

TEST_F(UpdaterMinisign, GenuineSignaturesOfBothAlgorithmsVerify) {
  EXPECT_TRUE(verify(package_text, signature, key.pubkey_base64).has_value());
  EXPECT_TRUE(verify(package_text, legacy, key.pubkey_base64).has_value());
  // The untrusted comment is what its name says: changing it changes nothing.
  auto relabelled = signature;
  relabelled.replace(0, relabelled.find('\n'), "untrusted comment: anything at all");
  EXPECT_TRUE(verify(package_text, relabelled, key.pubkey_base64).has_value());
  // Pins the form of each fixture string: by default minisign hashes the package first, with -l it
  // does not.
  EXPECT_TRUE(parse_minisign_signature(signature)->prehashed);
  EXPECT_FALSE(parse_minisign_signature(legacy)->prehashed);
}

TEST_F(UpdaterMinisign, EveryFaultHasItsText) {
  const std::string altered = package_text + "!";
  const std::string altered_comment = [&] {
    auto s = signature;
    // The leading newline keeps the search from matching inside "untrusted comment: " on the first
    // line. The pattern is 18 characters long, so the replacement starts at the comment's text,
    // where timestamp:123 would become timestamp:0:123.
    s.replace(s.find("\ntrusted comment: ") + 18, 9, "timestamp:0");
    return s;
  }();
  struct Case {
    const char* name;
    std::string data, sig, pubkey, error;
  } cases[] = {
      {"altered package", altered, signature, key.pubkey_base64, "The signature verification failed"},
      {"altered package, legacy", altered, legacy, key.pubkey_base64, "The signature verification failed"},
      {"another key", package_text, other_signature, key.pubkey_base64,
       "The signature was created with a different key than the one provided"},
      {"trusted comment changed", package_text, altered_comment, key.pubkey_base64,
       "The signature verification failed"},
      {"signature flipped", package_text, edit_line(signature, 1, [](std::string& r) { r[20] ^= 1; }),
       key.pubkey_base64, "The signature verification failed"},
      {"global signature flipped", package_text, edit_line(signature, 3, [](std::string& r) { r[0] ^= 1; }),
       key.pubkey_base64, "The signature verification failed"},
      {"unknown signature algorithm", package_text, edit_line(signature, 1, [](std::string& r) { r[1] = 'X'; }),
       key.pubkey_base64, "Unexpected signature algorithm"},
      {"unknown key algorithm", package_text, signature,
       base64_encode(edit_line(read_file(key.pub), 1, [](std::string& r) { r[1] = 'D'; })),
       "This signature algorithm is not supported by this implementation"},
      {"signature not minisign", package_text, "hello, not a signature\n", key.pubkey_base64,
       "Invalid encoding in minisign data"},
      {"global signature missing", package_text, signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1),
       key.pubkey_base64, "Invalid encoding in minisign data"},
      {"signature line short", package_text, edit_line(signature, 1, [](std::string& r) { r.pop_back(); }),
       key.pubkey_base64, "Invalid encoding in minisign data"},
      {"key not minisign", package_text, signature, base64_encode("untrusted comment: x\nnot a key\n"),
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto result = verify(c.data, c.sig, c.pubkey);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(UpdaterMinisign, TextsThatAreNotBase64OrUtf8) {
  auto bytes = bytes_of(package_text);
  auto sig64 = base64_encode(signature);
  // Bad symbols are reported by character code and zero-based offset: the space in "not base64!"
  // is 32 at offset 3.
  EXPECT_EQ(verify_package_signature(bytes, sig64, "not base64!").error(), "Invalid symbol 32, offset 3.");
  EXPECT_EQ(verify_package_signature(bytes, "%%%%", key.pubkey_base64).error(), "Invalid symbol 37, offset 0.");
  EXPECT_EQ(verify_package_signature(bytes, sig64.substr(0, sig64.size() - 1), key.pubkey_base64).error(),
            "Invalid padding");
  // This is good Base64, but the byte E9 followed by a newline is not valid UTF-8. The message
  // quotes the Base64 text as it was given.
  const std::string latin1 = base64_encode("untrusted comment: caf\xe9\n");
  EXPECT_EQ(verify_package_signature(bytes, latin1, key.pubkey_base64).error(),
            "The signature " + latin1 +
                " could not be decoded, please check if it is a valid base64 string. The signature must be the "
                "contents of the signature file that the release tool made for the package, as a string.");
  // The key is decoded first: with both broken, the key's fault is the one reported.
  EXPECT_EQ(verify_package_signature(bytes, "%%%%", "Zg").error(), "Invalid padding");
}

TEST_F(UpdaterMinisign, PackagesFedInPiecesAreJudgedAsAWhole) {
  const auto whole = bytes_of(package_text);
  const std::span<const std::uint8_t> all(whole);
  // Whatever pieces are fed, finish() gets the whole buffer, so a changed verdict comes from the
  // pieces.
  auto fed = [&](const std::string& sig_file, const std::vector<std::span<const std::uint8_t>>& pieces) {
    PackageVerifier verifier(base64_encode(sig_file), key.pubkey_base64);
    for (auto piece : pieces) verifier.update(piece);
    return verifier.finish(all);
  };
  auto altered = whole;
  altered[5] ^= 1;
  for (const auto* sig : {&signature, &legacy}) {
    const bool prehashed = sig == &signature;
    EXPECT_TRUE(fed(*sig, {all.first(1), all.subspan(1, 7), all.subspan(8)}).has_value()) << prehashed;
    EXPECT_TRUE(fed(*sig, {all}).has_value()) << prehashed;
    if (prehashed) {
      // Bytes missing from, or different in, what was hashed fail even when the buffer handed on is whole.
      EXPECT_EQ(fed(*sig, {all.first(10)}).error(), "The signature verification failed");
      EXPECT_EQ(fed(*sig, {all, all.first(1)}).error(), "The signature verification failed");
      EXPECT_EQ(fed(*sig, {std::span<const std::uint8_t>(altered)}).error(), "The signature verification failed");
    }
  }
  // A prehashed signature from the expected key asks for bytes. The legacy form signs the package
  // itself and needs the whole buffer at the end, and with a foreign key no hash could change the
  // outcome.
  EXPECT_TRUE(PackageVerifier(base64_encode(signature), key.pubkey_base64).wants_bytes());
  EXPECT_FALSE(PackageVerifier(base64_encode(legacy), key.pubkey_base64).wants_bytes());
  EXPECT_FALSE(PackageVerifier(base64_encode(other_signature), key.pubkey_base64).wants_bytes());
  // A fault of the key or signature waits for finish(), whatever was fed.
  PackageVerifier unreadable(base64_encode(signature), "RWQ*");
  EXPECT_FALSE(unreadable.wants_bytes());
  unreadable.update(all);
  EXPECT_EQ(unreadable.finish(all).error(), "Invalid symbol 42, offset 3.");
}

TEST_F(UpdaterMinisign, ReadsCrLfFiles) {
  std::string crlf;
  for (char c : signature) {
    // The trusted comment is itself signed, so a carriage return kept as part of it would make
    // verification fail.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(verify(package_text, crlf, key.pubkey_base64).has_value());
}

}  // namespace
}  // namespace havenor::platform::updater
