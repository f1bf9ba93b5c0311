/*
 * Runs the application's life cycle around a backend: build, event loop, exit or restart, and
 * clean-up. The stage goes from running to exiting to cleaned and does not go back; it shares
 * lifecycle_mutex_ with the exit code and the relaunch and released flags. App methods called off
 * the main thread post tasks to it, and those that need a result wait on a promise held by the
 * task, so that dropping the task ends the wait. After the loop, run delivers the exit event,
 * cleans up and returns an outcome, while paths that cannot return there go through end_at_once.
 */
#include "platform/app_core.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <system_error>

#include "platform/dialog_service.hpp"
#include "platform/paths.hpp"

namespace havenor::platform {

// ---- App handle -------------------------------------------------------------------------------------------------

const AppContext& App::context() const { return core_->context(); }
DialogComponent& App::dialogs() { return core_->dialogs(); }

bool App::manage_any(std::type_index type, std::any value) {
  std::lock_guard lock(core_->state_mutex_);
  // An existing entry is kept and the new value dropped; the returned flag tells which happened.
  return core_->state_.emplace(type, std::move(value)).second;
}

std::any App::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex_);
  auto it = core_->state_.find(type);
  return it == core_->state_.end() ? std::any{} : it->second;
}

std::optional<std::filesystem::path> App::log_dir() const {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library/Logs" / context().identifier;
}

std::optional<std::filesystem::path> App::resource_dir() const {
  if (!running_executable()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical(*running_executable(), ec);
  if (ec) return std::nullopt;
  std::filesystem::path resources = exe.parent_path() / ".." / "Resources";
  if (!std::filesystem::is_directory(resources, ec)) return std::nullopt;
  return resources.lexically_normal();
}

bool App::show_window(std::string_view label) {
  std::string l(label);
  // The result tells whether the window exists once the request was accepted, not whether showing
  // it worked. Off the main thread this takes two separate tasks.
  return run_on_main([core = core_, l] { core->backend().show_window(l); }) && has_window(label);
}

bool App::focus_window(std::string_view label) {
  std::string l(label);
  return run_on_main([core = core_, l] { core->backend().focus_window(l); }) && has_window(label);
}

bool App::has_window(std::string_view label) const {
  // Answered directly: posting and then waiting on the main thread would block the very loop that
  // has to run the task.
  if (on_main_thread()) return core_->backend().has_window(label);
  auto result = std::make_shared<std::promise<bool>>();
  auto future = result->get_future();
  std::string l(label);
  // The task alone holds the promise: dropped unrun, it breaks it and the wait ends.
  if (!App(core_).run_on_main(
          [core = core_, l, result = std::move(result)] { result->set_value(core->backend().has_window(l)); })) {
    return false;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return false;  // dropped unrun: the loop ended first
  }
}

std::expected<void, std::string> App::build_tray(TraySpec spec, TrayHandler handler) {
  // A strong reference inside a callback held by the backend would keep the core, which owns that
  // backend, alive for good.
  std::weak_ptr<AppCore> weak = core_;
  return core_->backend().build_tray(spec, [weak, handler = std::move(handler)](const std::string& id) {
    if (auto core = weak.lock()) {
      App app(core);
      run_reporting("the tray menu handler", [&] { handler(app, id); });
    }
  });
}

bool App::request_exit(int code) {
  std::weak_ptr<AppCore> weak = core_;
  // Posted straight to the backend without a look at the stage; end_loop checks it on the main
  // thread and ignores a request that comes too late.
  return core_->post([weak, code] {
    if (auto core = weak.lock()) core->end_loop(code);
  });
}

// Off the main thread this posts through the core and not through run_on_main, which refuses work
// once the stage is exiting. The request can so still be tried while the exit is under way.
void App::cleanup_and_exit(int code) {
  if (on_main_thread()) {
    core_->clean_up();
    core_->end_at_once(RunOutcome{code, false});
  }
  // Only the main thread cleans up. When the loop no longer takes work it is ending the process already.
  std::weak_ptr<AppCore> weak = core_;
  (void)core_->post([weak, code] {
    if (auto core = weak.lock()) {
      core->clean_up();
      core->end_at_once(RunOutcome{code, false});
    }
  });
  // The function must not return, so the calling thread sleeps until the main thread ends the
  // process.
  AppCore::park();
}

void App::restart() {
  if (on_main_thread()) {
    core_->clean_up();
    core_->end_at_once(RunOutcome{0, true});
  }
  {
    // The flag is set before the exit request, so the main thread finds it when run builds its
    // outcome.
    std::lock_guard lock(core_->lifecycle_mutex_);
    core_->relaunch_ = true;
  }
  // Not delivered: the main thread is cleaning up already and relaunches as the flag now says.
  (void)request_exit(restart_exit_code);
  AppCore::park();
}

bool App::spawn(std::function<void()> task) {
  try {
    // The thread constructor throws system_error when no thread can be had; the task was moved
    // into the closure by then and goes with it.
    std::thread([task = std::move(task)] { run_reporting("a task of the async runtime", task); }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::cerr << "[havenor] failed to spawn a task of the async runtime: " << e.what() << "\n";
    return false;
  }
}

bool App::run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return true;
  }
  // Once the loop has ended nothing queued now would run.
  if (core_->stage() != AppCore::Stage::running) return false;
  return core_->post(std::move(work));
}

bool App::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread_.load(); }

// ---- Core -------------------------------------------------------------------------------------------------------

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend,
                 std::vector<std::shared_ptr<Component>> components, SetupHook setup, std::vector<std::string> scripts)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      components_(std::move(components)),
      setup_(std::move(setup)),
      scripts_(std::move(scripts)),
      dialogs_(std::make_unique<DialogService>(*this)),
      process_end_(end_process) {}

AppCore::~AppCore() = default;

DialogComponent& AppCore::dialogs() { return *dialogs_; }

AppCore::Stage AppCore::stage() const {
  std::lock_guard lock(lifecycle_mutex_);
  return stage_;
}

std::expected<void, std::string> AppCore::initialise() {
  // Recorded first so that components calling run_on_main during initialise have their work done
  // at once and not queued.
  main_thread_ = std::this_thread::get_id();
  Backend::Events events;
  events.window_closed = [this](const std::string& label) {
    deliver(RunEvent{RunEventKind::window_event, std::nullopt, label});
    // The only window is gone: the loop ends as for an exit request of code 0.
    if (!backend_->has_window(label)) end_loop(0);
  };
  // The backend comes before the components because the App handle they receive reaches it.
  if (auto r = backend_->initialise(context_, scripts_, std::move(events)); !r) return r;
  App app(shared_from_this());
  for (auto& component : components_) {
    const nlohmann::json* settings = nullptr;
    // A component without an entry in the plug-in settings gets null; otherwise the pointer refers
    // to the context's own object.
    if (context_.plugins.is_object() && context_.plugins.contains(component->name())) {
      settings = &context_.plugins.at(component->name());
    }
    if (auto r = component->initialise(app, settings); !r) return r;
  }
  return {};
}

void AppCore::deliver(const RunEvent& event) {
  // The handler is set only by run, so events raised during the build go nowhere.
  if (!handler_) return;
  App app(shared_from_this());
  run_reporting("the run-event handler", [&] { handler_(app, event); });
}

void AppCore::end_loop(int code) {
  if (stage() != Stage::running) return;
  // Delivered without the mutex, since the handler may call methods that take it. The stage can
  // change meanwhile, hence the second check below; the code stored first stays.
  deliver(RunEvent{RunEventKind::exit_requested, code, {}});
  {
    std::lock_guard lock(lifecycle_mutex_);
    if (stage_ != Stage::running) return;
    stage_ = Stage::exiting;
    exit_code_ = code;
  }
  backend_->quit_loop();
}

RunOutcome AppCore::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  main_thread_ = std::this_thread::get_id();
  backend_->run_loop([this] {
    deliver(RunEvent{RunEventKind::ready, std::nullopt, {}});
    if (!setup_) return;
    // Moved out so that the hook cannot run twice and is destroyed with this callback.
    auto hook = std::exchange(setup_, nullptr);
    App app(shared_from_this());
    std::expected<void, std::string> result;
    // An exception is turned into an error, so that a throwing hook and one that returns a failure
    // take the same path: message, clean-up, exit code 1, no exit event.
    try {
      result = hook(app);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    } catch (...) {
      result = std::unexpected(std::string("unknown error"));
    }
    if (!result) {
      std::cerr << "error while running the setup hook: " << result.error() << "\n";
      clean_up();
      end_at_once(RunOutcome{1, false});
    }
  });
  int code = 0;
  {
    std::lock_guard lock(lifecycle_mutex_);
    // From here run_on_main refuses work from other threads, although the backend has not been
    // cleaned up yet.
    if (stage_ == Stage::running) stage_ = Stage::exiting;  // the backend's loop ended by itself
    code = exit_code_.value_or(0);
  }
  // Comes before the clean-up, which may take the windows away from the handler.
  deliver(RunEvent{RunEventKind::exit, code, {}});
  clean_up();
  std::lock_guard lock(lifecycle_mutex_);
  // relaunch_ is read after the clean-up, so a restart asked for meanwhile still counts. A normal
  // restart arrives with restart_exit_code and leaves as code 0 with relaunch set.
  return RunOutcome{code == restart_exit_code ? 0 : code, relaunch_};
}

bool AppCore::post(std::function<void()> work) { return backend_->post(std::move(work)); }

void AppCore::release_once() {
  {
    // The flag is set under the mutex but the backend is released outside it, so callbacks raised
    // by the release can take the mutex.
    std::lock_guard lock(lifecycle_mutex_);
    if (released_) return;
    released_ = true;
  }
  backend_->release();
}

void AppCore::clean_up() {
  {
    std::lock_guard lock(lifecycle_mutex_);
    // Makes repeated calls harmless: a second one finds the stage cleaned and does nothing.
    if (stage_ == Stage::cleaned) return;
    stage_ = Stage::cleaned;
  }
  // Refuse and free queued work first: whoever waits on a dropped task is released before the windows go.
  backend_->drop_posted();
  release_once();
}

// Releases the backend ahead of the final clean-up while the loop goes on. Off the main thread it
// returns once the release has run, or when the task is refused or dropped.
void AppCore::release_before_replace() {
  App app(shared_from_this());
  if (app.on_main_thread()) {
    release_once();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::weak_ptr<AppCore> weak = weak_from_this();
  // The promise is moved into the task, not copied; a copy left here would keep it unbroken and
  // the wait would not end when the task is dropped.
  if (!app.run_on_main([weak, done = std::move(done)] {
        if (auto core = weak.lock()) core->release_once();
        done->set_value();
      })) {
    return;
  }
  try {
    future.get();
  } catch (const std::future_error&) {
    // Dropped unrun: the loop ended first and its clean-up releases the backend.
  }
}

void AppCore::present_dialog(const MessageDialog& dialog, std::function<void(DialogAnswer)> on_answer) {
  bool released = false;
  {
    std::lock_guard lock(lifecycle_mutex_);
    released = released_;
  }
  // Before the release the backend gets the callback as it is, and an answer has no effect on the
  // loop.
  if (!released) return backend_->present_dialog(dialog, std::move(on_answer));
  // No window and no tray to quit with: the user can reopen the application as a failure notice asks.
  ++dialogs_since_release_;
  std::weak_ptr<AppCore> weak = weak_from_this();
  backend_->present_dialog(dialog, [weak, on_answer = std::move(on_answer)](DialogAnswer answer) {
    // Called before the count goes down: if it presents another dialog at once, the count goes
    // from 1 to 2 and back to 1, and the loop stays. With no follow-up it reaches 0 and the loop
    // ends with code 0.
    on_answer(std::move(answer));
    if (auto core = weak.lock(); core && --core->dialogs_since_release_ == 0) core->end_loop(0);
  });
}

void AppCore::end_at_once(RunOutcome outcome) {
  // The constructor sets this to end_process. If another function is put there and returns, the
  // call below still ends the process.
  if (process_end_) process_end_(outcome);
  end_process(outcome);
}

void AppCore::park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// ---- Builder ----------------------------------------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::component(std::shared_ptr<Component> component) {
  components_.push_back(std::move(component));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::initialization_script(std::string script) {
  scripts_.push_back(std::move(script));
  return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
  (void)running_executable();  // read while it still names the bundle this process started from
  // The builder's contents are moved into the core, so it cannot be used for a second build.
  auto core = std::make_shared<AppCore>(std::move(context), make_backend(), std::move(components_), std::move(setup_),
                                        std::move(scripts_));
  if (auto r = core->initialise(); !r) return std::unexpected(r.error());
  return App(core);
}

RunOutcome run(App app, RunEventHandler handler) { return app.core().run(std::move(handler)); }

}  // namespace havenor::platform
