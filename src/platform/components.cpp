/*
 * Builds two components behind the Component interface: one turns the `updater` settings into a
 * configuration that it hands to the App, the other needs no set-up. The factories only construct
 * them; settings are read when initialise() runs. There the updater checks the JSON, adds the
 * running version and the CA file given at construction, and ties the configuration back to
 * AppCore through a callback.
 */
#include "platform/components.hpp"

#include "platform/app_core.hpp"
#include "platform/updater/config.hpp"

namespace havenor::platform {

namespace {

class UpdaterComponent final : public Component {
 public:
  explicit UpdaterComponent(std::optional<std::filesystem::path> ca_file) : ca_file_(std::move(ca_file)) {}

  std::string name() const override { return "updater"; }

  std::expected<void, std::string> initialise(App& app, const nlohmann::json* settings) override {
    auto fail = [](std::string what) { return std::unexpected("plug-in `updater`: " + std::move(what)); };
    if (!settings || !settings->is_object()) return fail("its settings are missing or not an object");
    updater::UpdaterConfig config;
    auto pubkey = settings->find("pubkey");
    if (pubkey == settings->end()) return fail("missing field `pubkey`");
    if (!pubkey->is_string()) return fail("invalid type for `pubkey`: expected a string");
    config.pubkey = pubkey->get<std::string>();
    // Optional: absent or null adds no endpoints, while an empty array passes too. One non-string
    // entry, as in ["a", 5], fails the whole set-up.
    if (auto endpoints = settings->find("endpoints"); endpoints != settings->end() && !endpoints->is_null()) {
      if (!endpoints->is_array()) return fail("invalid type for `endpoints`: expected a sequence");
      for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return fail("invalid type for an endpoint: expected a string");
        config.endpoints.push_back(endpoint.get<std::string>());
      }
    }
    config.current_version = app.context().version;
    config.ca_file = ca_file_;
    // The framework's exit clean-up runs before the bundle is replaced; weak, as the config lives in the core's state.
    std::weak_ptr<AppCore> core = app.core().weak_from_this();
    config.on_before_replace = [core] {
      // The lock keeps the core alive for the length of the call; once the core is gone, the
      // callback does nothing.
      if (auto held = core.lock()) held->release_before_replace();
    };
    // Reached only after every check has passed, so a failed set-up leaves no half-filled
    // configuration with the App.
    app.manage(std::make_shared<updater::UpdaterConfig>(std::move(config)));
    return {};
  }

 private:
  std::optional<std::filesystem::path> ca_file_;
};

class DialogPluginComponent final : public Component {
 public:
  std::string name() const override { return "dialog"; }
  // Ignores its settings, so null or malformed ones cannot fail here.
  std::expected<void, std::string> initialise(App&, const nlohmann::json*) override { return {}; }
};

}  // namespace

std::shared_ptr<Component> updater_component(std::optional<std::filesystem::path> ca_file) {
  return std::make_shared<UpdaterComponent>(std::move(ca_file));
}
std::shared_ptr<Component> dialog_component() { return std::make_shared<DialogPluginComponent>(); }

}  // namespace havenor::platform
