#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dialog.hpp"

namespace havenor::platform {

class AccessAuthority;
class AppCore;

enum class TitleBarMode { visible = 0, transparent = 1, overlay = 2 };

struct WindowSettings {
  std::string label;
  std::string title;
  std::string start_asset;  // path in the asset table of the page the window opens on
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  TitleBarMode title_bar = TitleBarMode::visible;
  bool hidden_title = false;
};

// Looks up the application's own assets by path: the decompressed bytes and their MIME type, or nothing.
struct Asset {
  std::string bytes;
  std::string mime_type;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

struct PackageInfo {
  std::string name;
  std::string version;  // validated as a semantic version when the context is built
  std::string authors;
  std::string description;
  std::string package_name;
};

// Everything the framework is given when the application is built.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  nlohmann::json plugins = nlohmann::json::object();  // plug-in settings by plug-in name
  AssetLookup assets;
  std::vector<std::uint8_t> default_window_icon;  // 32 x 32 raw RGBA
  PackageInfo package;
  std::shared_ptr<const AccessAuthority> access;
};

enum class RunEventKind { ready, exit_requested, window_event, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  std::optional<int> exit_code;  // for exit_requested and exit
  std::string window_label;      // for window_event
};

struct TrayItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::vector<TrayItem> items;
  std::string icon_png;  // bytes of a PNG file
  bool icon_is_template = false;
};

class App;
using TrayHandler = std::function<void(App&, const std::string& item_id)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

// A handle to the running application. Copies are handles to the same application and may be used from any thread
// unless a method says otherwise.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const AppContext& context() const;

  // Managed state keyed by type. manage() keeps the first value registered for a type.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    auto found = state_any(std::type_index(typeid(T)));
    return found.has_value() ? std::any_cast<std::shared_ptr<T>>(found) : nullptr;
  }

  // The user's Logs folder joined with the identifier; absent without a home folder.
  std::optional<std::filesystem::path> log_dir() const;
  // Contents/Resources of the running bundle; absent when it does not exist.
  std::optional<std::filesystem::path> resource_dir() const;

  // Window requests; false when there is no such window. Failures of the request itself are not reported.
  bool show_window(std::string_view label);
  bool focus_window(std::string_view label);
  bool has_window(std::string_view label) const;

  // Builds the tray icon and its menu; main thread only. The handler runs on the main thread.
  std::expected<void, std::string> build_tray(TraySpec spec, TrayHandler handler);

  // Queues an exit request to the event loop; false when the loop no longer takes requests.
  [[nodiscard]] bool request_exit(int code);
  // Runs the framework's clean-up and ends the process with this code, without the exit event. On the main thread
  // at once; from another thread through the main thread, which may already be ending the process its own way.
  [[noreturn]] void cleanup_and_exit(int code);
  // Restarts the application: off the main thread through the exit path (the calling thread then sleeps for ever);
  // on the main thread by clean-up and relaunch at once.
  [[noreturn]] void restart();

  // Runs work on a worker thread of the async runtime; never on the main thread. False, with a console line, when
  // no thread can be started; the work is then dropped.
  [[nodiscard]] bool spawn(std::function<void()> task);
  // Runs work on the main thread: at once when called there, else queued; false when the loop has ended. Queued
  // work that the loop never reaches is freed unrun when the framework cleans up.
  bool run_on_main(std::function<void()> work);
  bool on_main_thread() const;

  DialogComponent& dialogs();

  AppCore& core() const { return *core_; }

 private:
  bool manage_any(std::type_index type, std::any value);
  std::any state_any(std::type_index type) const;

  std::shared_ptr<AppCore> core_;
};

// A component registered with the builder; it reads its plug-in settings when the application is built.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string name() const = 0;
  // Called once while the application is built; an error ends the build with its text.
  virtual std::expected<void, std::string> initialise(App& app, const nlohmann::json* settings) = 0;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
 public:
  Builder();
  Builder& component(std::shared_ptr<Component> component);
  Builder& setup(SetupHook hook);
  // A script every page runs before its own scripts (used to give pages values they cannot know).
  Builder& initialization_script(std::string script);
  // Builds the application; the error describes the first failure.
  std::expected<App, std::string> build(AppContext context);

 private:
  std::vector<std::shared_ptr<Component>> components_;
  SetupHook setup_;
  std::vector<std::string> scripts_;
};

// What the process does once the loop has ended and the framework has cleaned up.
struct RunOutcome {
  int exit_code = 0;
  bool relaunch = false;  // start the application again first (a restart was asked for)
};

// Records the calling thread as the main thread and runs the event loop until it ends: the exit event, then the
// clean-up. Paths that end the process at once (cleanup_and_exit, a restart on the main thread, a failed setup
// hook) do not come back here.
[[nodiscard]] RunOutcome run(App app, RunEventHandler handler);

// Ends the process as the outcome says: waits for a bundle swap in progress, relaunches when asked, then exits.
[[noreturn]] void end_process(const RunOutcome& outcome);

}  // namespace havenor::platform
