/*
 * Checks an update package against a minisign signature and public key, both given as Base64 of
 * the minisign file text. The text is decoded, checked as UTF-8, split into lines and cut into
 * fixed-width fields; two Ed25519 checks then run, one over the package or its BLAKE2b-512 hash,
 * one over the signature followed by its trusted comment. A caller either passes parsed values and
 * the whole data to minisign_verify, or feeds a PackageVerifier chunk by chunk and asks for the
 * verdict at the end. Both routes meet in verify_signed, and parsing must succeed before either
 * can reach it.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/updater/base64.hpp"
#include "platform/utf8.hpp"

namespace havenor::platform::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Lines without their CR LF or LF ends; a final empty line (after the last line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, so the caller's string must outlive them. "a\r\nb\n" gives "a" and
  // "b", while "a\n\n" gives "a" and an empty line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only blank lines may follow the meaningful ones.
bool rest_blank(const std::vector<std::string_view>& lines, std::size_t from) {
  // Clamping the start keeps the iterator inside the vector when there are fewer lines than from.
  // A line holding only spaces is not blank here.
  return std::all_of(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(),
                     [](std::string_view l) { return l.empty(); });
}

// The exact size is what lets the parsers cut fields at fixed offsets without further bounds
// checks. out is written only on success.
bool decode_exact(std::string_view base64, std::size_t size, std::string& out) {
  auto decoded = base64_decode(base64);
  if (!decoded || decoded->size() != size) return false;
  out = std::move(*decoded);
  return true;
}

// Copies N bytes whatever the length of from, so the caller must pass at least N; the parsers
// ensure that through decode_exact.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

bool sodium_ready() {
  // sodium_init gives 0 on first success, 1 when already initialised and -1 on failure. The static
  // runs it once, even with several threads arriving together, and a failure is remembered for the
  // life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* data, std::size_t size,
                    const std::array<std::uint8_t, 32>& key) {
  // A library that could not start counts as a failed check, so callers need no separate error
  // path.
  return sodium_ready() && crypto_sign_verify_detached(sig.data(), data, size, key.data()) == 0;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix) || !rest_blank(lines, 2)) {
    return fail(minisign_invalid_encoding);
  }
  std::string raw;
  // 42 bytes: algorithm at 0 to 1, key id at 2 to 9, key at 10 to 41.
  if (!decode_exact(lines[1], 2 + 8 + 32, raw)) return fail(minisign_invalid_encoding);
  if (raw.compare(0, 2, "Ed") != 0) return fail(minisign_unsupported_algorithm);
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(raw).substr(2, 8));
  copy_into(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix) ||
      !rest_blank(lines, 4)) {
    return fail(minisign_invalid_encoding);
  }
  std::string raw, global;
  // The signature line holds 74 bytes, laid out like the key but with a 64-byte signature from
  // offset 10; the global signature stands alone on its line.
  if (!decode_exact(lines[1], 2 + 8 + 64, raw) || !decode_exact(lines[3], 64, global)) {
    return fail(minisign_invalid_encoding);
  }
  MinisignSignature sig;
  if (raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return fail(minisign_unexpected_algorithm);
  }
  copy_into(sig.key_id, std::string_view(raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(raw).substr(10, 64));
  // Kept without prefix and line ending, because the global signature is verified over exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(sig.global_signature, global);
  return sig;
}

namespace {

using Blake2b512 = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;
// Blake2b512 and the streaming hash both take their length from this constant, and the signature
// is made over a 64-byte hash.
static_assert(crypto_generichash_BYTES_MAX == 64, "BLAKE2b-512");

// The signature over the signed bytes (the package, or its hash for a prehashed signature), then the global
// signature: the trusted comment is only trusted once the global signature over signature and comment holds.
std::expected<void, std::string> verify_signed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               std::span<const std::uint8_t> signed_bytes) {
  if (!ed25519_verify(signature.signature, signed_bytes.data(), signed_bytes.size(), key.key)) {
    return fail(minisign_verification_failed);
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // 20-byte comment gives 84 bytes. This ties the comment to this one signature.
  std::vector<std::uint8_t> global_input(signature.signature.begin(), signature.signature.end());
  global_input.insert(global_input.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(signature.global_signature, global_input.data(), global_input.size(), key.key)) {
    return fail(minisign_verification_failed);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data) {
  // Checked first so that a wrong key gets its own message instead of a general verification
  // failure.
  if (key.key_id != signature.key_id) return fail(minisign_key_mismatch);
  if (!signature.prehashed) return verify_signed(key, signature, data);
  Blake2b512 hash{};
  // The null key with length 0 selects unkeyed hashing, which the streaming hash must match.
  if (!sodium_ready() || crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0) != 0) {
    return fail(minisign_verification_failed);
  }
  return verify_signed(key, signature, hash);
}

std::string undecodable_signature_text(std::string_view base64_text) {
  return "The signature " + std::string(base64_text) +
         " could not be decoded, please check if it is a valid base64 string. The signature must be the contents "
         "of the signature file that the release tool made for the package, as a string.";
}

namespace {

// A Base64 error passes through unchanged, while the UTF-8 error quotes the Base64 text as given,
// not the decoded bytes.
std::expected<std::string, std::string> decode_minisign_text(std::string_view base64_text) {
  auto decoded = base64_decode(base64_text);
  if (!decoded) return std::unexpected(decoded.error());
  if (!is_valid_utf8(*decoded)) return std::unexpected(undecodable_signature_text(base64_text));
  return decoded;
}

using KeyAndSignature = std::pair<MinisignPublicKey, MinisignSignature>;

std::expected<KeyAndSignature, std::string> read_key_and_signature(std::string_view signature_base64,
                                                                   std::string_view pubkey_base64) {
  // Both texts are decoded before either is parsed, so bad Base64 in the signature is reported
  // ahead of a malformed key file.
  auto key_text = decode_minisign_text(pubkey_base64);
  if (!key_text) return std::unexpected(key_text.error());
  auto sig_text = decode_minisign_text(signature_base64);
  if (!sig_text) return std::unexpected(sig_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  return KeyAndSignature(*key, std::move(*sig));
}

}  // namespace

// Defined here so that the header does not need sodium.h.
struct PackageVerifier::Hash {
  crypto_generichash_state state;
};

PackageVerifier::PackageVerifier(std::string_view signature_base64, std::string_view pubkey_base64)
    : read_(read_key_and_signature(signature_base64, pubkey_base64)) {
  // With a held error hash_ stays null, so wants_bytes() is false and finish() returns that error.
  if (!read_) return;
  const auto& [key, signature] = *read_;
  // Hashing is only worth it while the signature can still verify.
  if (signature.prehashed && key.key_id == signature.key_id && sodium_ready()) {
    hash_ = std::make_unique<Hash>();
    // A failed start leaves hash_ null, which finish() turns into a verification failure for a
    // prehashed signature.
    if (crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) hash_.reset();
  }
}

// Defaulted here because unique_ptr needs the complete Hash type to destroy it.
PackageVerifier::~PackageVerifier() = default;

void PackageVerifier::update(std::span<const std::uint8_t> chunk) {
  // Counted even without a hash, but finish() compares the count only for prehashed signatures.
  fed_ += chunk.size();
  if (hash_ && crypto_generichash_update(&hash_->state, chunk.data(), chunk.size()) != 0) hash_.reset();
}

std::expected<void, std::string> PackageVerifier::finish(std::span<const std::uint8_t> package) {
  if (!read_) return std::unexpected(read_.error());
  const auto& [key, signature] = *read_;
  if (key.key_id != signature.key_id) return fail(minisign_key_mismatch);
  // The legacy form ignores what update() received and reads the whole buffer.
  if (!signature.prehashed) return verify_signed(key, signature, package);
  // What was hashed must be what is handed on, byte count included.
  Blake2b512 hash{};
  // If 900 bytes were fed and package holds 1000, the count differs and the check fails before the
  // hash is finalised. The count compares lengths only, so the caller must pass the same bytes it
  // fed.
  const bool hashed = hash_ && fed_ == package.size() &&
                      crypto_generichash_final(&hash_->state, hash.data(), hash.size()) == 0;
  // A finalised state cannot be used again, so a second call for a prehashed signature reports a
  // verification failure.
  hash_.reset();
  if (!hashed) return fail(minisign_verification_failed);
  return verify_signed(key, signature, hash);
}

std::expected<void, std::string> verify_package_signature(std::span<const std::uint8_t> data,
                                                          std::string_view signature_base64,
                                                          std::string_view pubkey_base64) {
  PackageVerifier verifier(signature_base64, pubkey_base64);
  // One chunk covers all the data, so the fed count matches the size finish() compares it with.
  verifier.update(data);
  return verifier.finish(data);
}

}  // namespace havenor::platform::updater
