#include "platform/components.hpp"

namespace havenor::platform {

namespace {

class UpdaterComponent final : public Component {
 public:
  std::string name() const override { return "updater"; }
  std::expected<void, std::string> initialise(App& app, const nlohmann::json* settings) override {
    if (!settings || !settings->is_object()) {
      return std::unexpected(std::string("plug-in `updater`: its settings are missing or not an object"));
    }
    auto pubkey = settings->find("pubkey");
    if (pubkey == settings->end()) return std::unexpected(std::string("plug-in `updater`: missing field `pubkey`"));
    if (!pubkey->is_string()) return std::unexpected(std::string("plug-in `updater`: `pubkey` is not a string"));
    auto endpoints = settings->find("endpoints");
    if (endpoints != settings->end() && !endpoints->is_array()) {
      return std::unexpected(std::string("plug-in `updater`: `endpoints` is not a list"));
    }
    app.manage(std::make_shared<UpdaterPluginSettings>(UpdaterPluginSettings{*settings}));
    return {};
  }
};

class DialogPluginComponent final : public Component {
 public:
  std::string name() const override { return "dialog"; }
  std::expected<void, std::string> initialise(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

std::shared_ptr<Component> updater_component() { return std::make_shared<UpdaterComponent>(); }
std::shared_ptr<Component> dialog_component() { return std::make_shared<DialogPluginComponent>(); }

}  // namespace havenor::platform
