#pragma once

#include <memory>

#include "platform/app.hpp"

namespace havenor::platform {

// The update component's settings as the configuration gave them, kept in managed state once the application is
// built.
struct UpdaterPluginSettings {
  nlohmann::json settings;
};

// Registered under "updater": reads its settings when the application is built; `pubkey` is required.
std::shared_ptr<Component> updater_component();
// Registered under "dialog": the dialog component needs no settings.
std::shared_ptr<Component> dialog_component();

}  // namespace havenor::platform
