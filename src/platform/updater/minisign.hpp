#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace havenor::platform::updater {

// Error texts of the signature check, as the user sees them after "Update download failed: ".
inline constexpr std::string_view minisign_invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view minisign_key_mismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view minisign_verification_failed = "The signature verification failed";
inline constexpr std::string_view minisign_unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view minisign_unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

// A minisign public key: algorithm "Ed", key id, Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: algorithm, key id, signature, trusted comment and global signature.
struct MinisignSignature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 hash of the file; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a public-key file ("untrusted comment: ..." line, then the Base64 key line). A key whose
// algorithm is not "Ed" gives minisign_unsupported_algorithm; anything malformed gives minisign_invalid_encoding.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);

// Reads the text of a signature file (untrusted comment, signature line, "trusted comment: " line, global
// signature line). A signature algorithm other than "ED" or "Ed" gives minisign_unexpected_algorithm; anything
// malformed gives minisign_invalid_encoding.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Verifies data against a signature and key: key ids must match, then the signature over the data (or its
// BLAKE2b-512 hash), then the global signature over signature and trusted comment.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data);

// The text for a decoded key or signature that is not UTF-8; {text} is the Base64 text as given.
std::string undecodable_signature_text(std::string_view base64_text);

// The check of an update package, fed while the package arrives. The public key and then the signature are each
// Base64-decoded (errors of base64_decode), checked as UTF-8 (undecodable_signature_text) and read as minisign files
// when the verifier is made; a fault there is held and reported by finish(), so that the download's own faults can
// come first. A prehashed signature is checked over the BLAKE2b-512 hash of what update() was given; the legacy
// algorithm signs the whole package, so finish() verifies that buffer. One thread at a time.
class PackageVerifier {
 public:
  PackageVerifier(std::string_view signature_base64, std::string_view pubkey_base64);
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  // Whether update() has any use: only a prehashed signature that can still verify needs the bytes as they come.
  bool wants_bytes() const { return hash_ != nullptr; }
  // The package's next bytes, in order.
  void update(std::span<const std::uint8_t> chunk);
  // The verdict over the whole package: the same bytes that update() was given, in one buffer. Call once.
  std::expected<void, std::string> finish(std::span<const std::uint8_t> package);

 private:
  struct Hash;
  std::expected<std::pair<MinisignPublicKey, MinisignSignature>, std::string> read_;
  std::unique_ptr<Hash> hash_;  // only while a prehashed signature can still verify
  std::size_t fed_ = 0;
};

// The whole check of an update package that is already in memory, as PackageVerifier makes it. Any thread;
// CPU-bound, linear in the data's size.
std::expected<void, std::string> verify_package_signature(std::span<const std::uint8_t> data,
                                                          std::string_view signature_base64,
                                                          std::string_view pubkey_base64);

}  // namespace havenor::platform::updater
