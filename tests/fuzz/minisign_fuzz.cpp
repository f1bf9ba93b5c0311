// The signature of a package comes from the feed; the key from the configuration. Both readers, then the check.
#include "fuzz_input.hpp"
#include "platform/updater/minisign.hpp"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updater = havenor::platform::updater;
  const auto text = fuzz_text(data, size);
  auto key = updater::parse_minisign_public_key(text);
  auto signature = updater::parse_minisign_signature(text);
  if (signature) {
    const std::array<std::uint8_t, 4> payload{1, 2, 3, 4};
    updater::MinisignPublicKey some_key = key ? *key : updater::MinisignPublicKey{};
    some_key.key_id = signature->key_id;
    (void)updater::minisign_verify(some_key, *signature, payload);
  }
  // The whole package check, with the input as the signature's Base64 and as the key's.
  (void)updater::verify_package_signature({data, size}, text, text);
  return 0;
}
