#include "config/profile.hpp"
#include "platform/checkpoint.hpp"

namespace havenor {

const BuildProfile& build_profile() {
  // The waits are the defaults, never anything shorter.
  static const BuildProfile profile{
      {product_update_endpoint}, product_update_pubkey, std::nullopt, std::nullopt, false, Timings{}};
  return profile;
}

}  // namespace havenor

namespace havenor::platform {

// The product carries no kill points.
void checkpoint(std::string_view) {}

}  // namespace havenor::platform
