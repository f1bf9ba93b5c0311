// Keys and signatures arrive Base64-encoded from the configuration and the feed.
#include "fuzz_input.hpp"
#include "platform/updater/base64.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = havenor::platform::updater::base64_decode(fuzz_text(data, size));
  // Canonical padded Base64: every accepted text is 4 symbols per 3 bytes, rounded up.
  if (decoded && size != (decoded->size() + 2) / 3 * 4) std::abort();
  if (!decoded && decoded.error().empty()) std::abort();
  return 0;
}
