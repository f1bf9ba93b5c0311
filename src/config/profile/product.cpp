#include "config/profile.hpp"

namespace havenor {

const BuildProfile& build_profile() {
  static const BuildProfile profile{{product_update_endpoint}, product_update_pubkey, std::nullopt, std::nullopt};
  return profile;
}

}  // namespace havenor
