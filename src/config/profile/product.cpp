#include "config/profile.hpp"
#include "platform/checkpoint.hpp"

namespace havenor {

const BuildProfile& build_profile() {
  static const BuildProfile profile{{product_update_endpoint}, product_update_pubkey, std::nullopt, std::nullopt};
  return profile;
}

}  // namespace havenor

namespace havenor::platform {

// The product carries no kill points.
void checkpoint(std::string_view) {}

}  // namespace havenor::platform
