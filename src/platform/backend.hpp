#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/posted_work.hpp"

namespace havenor::platform {

// What a windowing backend (GTK, or display-less for tests) gives the framework core. Every method but post() runs on
// the main thread.
class Backend {
 public:
  // Events the backend reports to the core, on the main thread.
  struct Events {
    std::function<void(const std::string& label)> window_closed;  // the user closed a window; it is gone
  };

  virtual ~Backend() = default;

  // Creates the event loop and whatever the backend needs; an error ends the build.
  virtual std::expected<void, std::string> initialise(const AppContext& context, std::vector<std::string> page_scripts,
                                                      Events events) = 0;
  // Runs the loop on the calling thread: creates the configured windows, calls on_ready once, then dispatches until
  // quit_loop() is called. Returns after the loop ended.
  virtual void run_loop(std::function<void()> on_ready) = 0;
  // Ends the loop; work queued from here on is taken but never run.
  virtual void quit_loop() = 0;

  virtual bool show_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool has_window(std::string_view label) = 0;

  // The handler runs on the main thread with the chosen item's id.
  virtual std::expected<void, std::string> build_tray(const TraySpec& spec,
                                                      std::function<void(const std::string&)> on_item) = 0;
  // Creates and shows a native dialog; on_answer runs on the main thread once the user dismissed it. A dialog that
  // release() closes is never answered: on_answer is freed unrun.
  virtual void present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) = 0;

  // Releases windows, tray and dialogs before the process ends; the loop's queue stays as it is.
  virtual void release() = 0;

  // Queues work for the loop from any thread (run inside run_reporting); false once drop_posted() has run.
  [[nodiscard]] bool post(std::function<void()> work) { return posted_.push(std::move(work)); }
  // Refuses further work and frees what is queued, unrun.
  void drop_posted() { posted_.close(); }

 protected:
  explicit Backend(std::function<void()> on_work = {}) : posted_(std::move(on_work)) {}
  PostedWork posted_;
};

// Defined by the backend linked into the program.
std::unique_ptr<Backend> make_backend();

}  // namespace havenor::platform
