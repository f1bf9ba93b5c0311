// The pending-update record is read from a file anyone with the user's rights may have left behind.
#include "fuzz_input.hpp"
#include "updates/pending_update.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = havenor::parse_pending_update(fuzz_text(data, size));
  // What was read must write back to a record that reads the same.
  if (record && havenor::parse_pending_update(havenor::pending_update_text(*record)) != record) std::abort();
  return 0;
}
