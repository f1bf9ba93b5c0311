// The release manifest is the feed's body: remote input.
#include "fuzz_input.hpp"
#include "platform/updater/manifest.hpp"

#include <string>
#include <vector>

// No result is compared here, so an input fails only by crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updater = havenor::platform::updater;
  auto manifest = updater::read_release_manifest(fuzz_text(data, size));
  // A refused body is a normal outcome; the calls below dereference the manifest.
  if (!manifest) return 0;
  const std::vector<std::string> keys{"darwin-aarch64-app", "darwin-aarch64"};
  (void)updater::find_release_package(*manifest, keys);
  (void)updater::to_string(manifest->version);
  return 0;
}
