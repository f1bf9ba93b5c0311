#pragma once

#include <any>
#include <atomic>
#include <functional>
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

// The framework's side of the application: what the App handle reaches, and the one exit lifecycle.
//
// The lifecycle moves one way: running (the loop dispatches) -> exiting (an exit ended the loop; the exit event is
// delivered; work is still taken, never run) -> cleaned (the backend is released and its queue closed: posting
// fails). The backend's release may come earlier, once, before a bundle swap; the clean-up then does not repeat it.
class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  enum class Stage { running, exiting, cleaned };
  using ProcessEnd = std::function<void(const RunOutcome&)>;

  AppCore(AppContext context, std::unique_ptr<Backend> backend, std::vector<std::shared_ptr<Component>> components,
          SetupHook setup, std::vector<std::string> scripts);
  ~AppCore();

  const AppContext& context() const { return context_; }
  Backend& backend() { return *backend_; }
  DialogComponent& dialogs();
  Stage stage() const;

  std::expected<void, std::string> initialise();
  RunOutcome run(RunEventHandler handler);

  // The framework's exit clean-up ahead of a bundle swap, from any thread: releases the backend on the main thread
  // and returns once that is done (or the loop has ended). The loop keeps running.
  void release_before_replace();

  // Presents a dialog, on the main thread. After the release before a bundle swap the dialogs shown since are all
  // the application has left: once the last of them is dismissed it ends as for an exit request of code 0.
  void present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer);

  // What ends the process on the paths that do not return to run()'s caller; end_process unless a test replaces it.
  void set_process_end(ProcessEnd end) { process_end_ = std::move(end); }

 private:
  friend class App;

  void deliver(const RunEvent& event);
  void end_loop(int code);
  void release_once();
  void clean_up();
  bool post(std::function<void()> work);
  [[noreturn]] void end_at_once(RunOutcome outcome);
  [[noreturn]] static void park();

  AppContext context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::shared_ptr<Component>> components_;
  SetupHook setup_;
  std::vector<std::string> scripts_;
  std::unique_ptr<DialogService> dialogs_;
  RunEventHandler handler_;
  ProcessEnd process_end_;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;

  std::atomic<std::thread::id> main_thread_{};

  mutable std::mutex lifecycle_mutex_;
  Stage stage_ = Stage::running;
  std::optional<int> exit_code_;
  bool relaunch_ = false;
  bool released_ = false;
  int dialogs_since_release_ = 0;  // open ones; main thread only
};

}  // namespace havenor::platform
