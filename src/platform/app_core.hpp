#pragma once

#include <any>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"

namespace havenor::platform {

// The exit code a restart requested off the main thread sends with its exit request.
inline constexpr int restart_exit_code = 2147483647;

class DialogService;

// The framework's side of the application: everything the App handle reaches.
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::shared_ptr<Component>> components,
          SetupHook setup, std::vector<std::string> scripts);
  ~AppCore();

  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  DialogComponent& dialogs();

  bool manage(std::type_index type, std::any value);
  std::any state(std::type_index type) const;

  std::expected<void, std::string> initialise();
  [[noreturn]] void run(RunEventHandler handler);

  bool request_exit(int code);
  [[noreturn]] void cleanup_and_exit(int code);
  [[noreturn]] void restart();
  void spawn(std::function<void()> task);
  bool run_on_main(std::function<void()> work);
  bool on_main_thread() const;

 private:
  void deliver(const RunEvent& event);
  void end_loop(int code);
  void cleanup();
  [[noreturn]] void relaunch_and_exit();

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::shared_ptr<Component>> components_;
  SetupHook setup_;
  std::vector<std::string> scripts_;
  std::unique_ptr<DialogService> dialogs_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;

  std::thread::id main_thread_;
  std::atomic<bool> main_thread_known_{false};
  std::atomic<bool> restart_requested_{false};
  std::once_flag cleanup_once_;
  RunEventHandler handler_;
  std::optional<int> exit_code_;
};

// The path of the executable this process was started from, read once at start.
const std::filesystem::path& startup_executable();

// The program to start for a relaunch: the bundle's CFBundleExecutable when the executable lies in Contents/MacOS.
std::filesystem::path relaunch_target(const std::filesystem::path& executable);

// The user's home folder: HOME when set and not empty, else the account record's; absent when neither.
std::optional<std::filesystem::path> home_dir();

}  // namespace havenor::platform
