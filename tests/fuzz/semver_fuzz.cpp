// Versions come from the feed and from the record; parse, print and compare must agree.
#include "fuzz_input.hpp"
#include "platform/updater/semver.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updater = havenor::platform::updater;
  const auto text = fuzz_text(data, size);
  // Two versions from one input: split at the first space so comparisons see related values.
  const auto space = text.find(' ');
  auto a = updater::parse_version(text.substr(0, space));
  if (!a) return 0;
  auto printed = updater::parse_version(updater::to_string(*a));
  if (!printed || *printed != *a) std::abort();
  if (updater::compare_versions(*a, *a) != 0) std::abort();
  if (space == std::string_view::npos) return 0;
  auto b = updater::parse_version(text.substr(space + 1));
  if (!b) return 0;
  const auto ab = updater::compare_versions(*a, *b);
  const auto ba = updater::compare_versions(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (*a == *b)) std::abort();
  return 0;
}
