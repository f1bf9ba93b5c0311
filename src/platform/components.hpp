#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/app.hpp"

namespace havenor::platform {

// Registered under "updater": reads `endpoints` and `pubkey` when the application is built (`pubkey` is required)
// and keeps the update component's configuration (updater::UpdaterConfig) in managed state. A test build may name
// the CA that signs its local feed; the product passes none and trusts the system's store.
std::shared_ptr<Component> updater_component(std::optional<std::filesystem::path> ca_file = std::nullopt);
// Registered under "dialog": the dialog component needs no settings.
std::shared_ptr<Component> dialog_component();

}  // namespace havenor::platform
