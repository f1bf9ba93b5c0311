/*
 * Carries an application from its builder through the event loop to the end of the process, and
 * can start it again. App is a thin handle that forwards to a shared AppCore, which owns the
 * context, the backend, the components and the managed state. Builder::build creates the core and
 * initialises the backend and then the components; run delivers the events and calls the setup
 * hook. Work from other threads reaches the backend as tasks posted to the main thread. The
 * relaunch helpers work out the program and arguments for a restart from /proc and the bundle's
 * Info.plist.
 */
#include "platform/app.hpp"

#include <plist/plist.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>

#include "platform/app_core.hpp"
#include "platform/process.hpp"

namespace havenor::platform {

namespace fs = std::filesystem;

// Presents dialogs on the main thread and waits for each answer on a thread of its own.
class DialogService final : public DialogComponent {
 public:
  explicit DialogService(AppCore& core) : core_(core) {}

  // The result says only that the dialog was presented or queued, not that it was answered.
  // on_answer runs on the waiting thread, so it may block without holding up the event loop, but
  // it must not assume it is on the main thread.
  bool show(MessageDialog dialog, std::function<void(DialogAnswer)> on_answer) override {
    auto present = [this, dialog = std::move(dialog), on_answer = std::move(on_answer)]() mutable {
      auto answer = std::make_shared<std::promise<DialogAnswer>>();
      // The waiting thread takes only the future. The promise lives in the callback given to the
      // backend, so when that callback is destroyed uncalled the promise breaks and the wait ends
      // with future_error.
      std::thread([future = answer->get_future(), on_answer = std::move(on_answer)]() mutable {
        DialogAnswer a;
        try {
          a = future.get();
        } catch (const std::future_error&) {
          return;  // closed unanswered by the clean-up before exit: there is no answer to pass on
        }
        on_answer(std::move(a));
      }).detach();
      core_.backend().present_dialog(dialog, [answer](DialogAnswer a) { answer->set_value(std::move(a)); });
    };
    return core_.run_on_main(std::move(present));
  }

  bool blocking_show(MessageDialog dialog) override {
    // Waiting here on the main thread would stall the loop that has to deliver the answer, so the
    // dialog is refused instead.
    if (core_.on_main_thread()) return false;
    auto confirmed = std::make_shared<std::promise<bool>>();
    auto future = confirmed->get_future();
    if (!show(std::move(dialog), [confirmed](DialogAnswer a) {
          // Only ok and yes confirm; any other kind of answer counts as a refusal.
          confirmed->set_value(a.kind == DialogAnswer::Kind::ok || a.kind == DialogAnswer::Kind::yes);
        })) {
      return false;
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      return false;  // dropped unanswered (the loop ended first): as a dialog that cannot be shown
    }
  }

 private:
  AppCore& core_;
};

// ---- App handle -------------------------------------------------------------------------------------------------

const AppContext& App::context() const { return core_->context(); }
bool App::manage_any(std::type_index type, std::any value) { return core_->manage(type, std::move(value)); }
std::any App::state_any(std::type_index type) const { return core_->state(type); }

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for no fixed limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd record{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when the user has no entry and reports that through a null found, so
  // both are checked, and an empty folder name is turned down as well.
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> App::log_dir() const {
  auto home = home_dir();
  if (!home) return std::nullopt;
  // With the home folder /home/u and the identifier a.b this gives /home/u/Library/Logs/a.b. The
  // folder is not created here.
  return *home / "Library/Logs" / context().identifier;
}

std::optional<fs::path> App::resource_dir() const {
  std::error_code ec;
  // Links are resolved first so that the parent folder is the real one: /A/Contents/MacOS/x leads
  // to /A/Contents/Resources. An empty or vanished executable path fails here and gives no folder.
  fs::path exe = fs::canonical(startup_executable(), ec);
  if (ec) return std::nullopt;
  fs::path resources = exe.parent_path() / ".." / "Resources";
  if (!fs::is_directory(resources, ec)) return std::nullopt;
  return resources.lexically_normal();
}

bool App::show_window(std::string_view label) {
  // Copied because queued work can run after the caller's string behind the view is gone.
  std::string l(label);
  return core_->run_on_main([core = core_, l] { core->backend().show_window(l); }) && has_window(label);
}
bool App::focus_window(std::string_view label) {
  std::string l(label);
  return core_->run_on_main([core = core_, l] { core->backend().focus_window(l); }) && has_window(label);
}
bool App::has_window(std::string_view label) const {
  if (!core_->on_main_thread()) {
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    std::string l(label);
    if (!core_->run_on_main([core = core_, l, result] { result->set_value(core->backend().has_window(l)); })) {
      return false;
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      return false;  // dropped unanswered (the loop ended first): as a dialog that cannot be shown
    }
  }
  return core_->backend().has_window(label);
}

std::expected<void, std::string> App::build_tray(TraySpec spec, TrayHandler handler) {
  std::weak_ptr<AppCore> weak = core_;
  // The core owns the backend that receives this callback. A strong reference kept there would
  // form a cycle and the core would never be freed.
  return core_->backend().build_tray(spec, [weak, handler = std::move(handler)](const std::string& id) {
    if (auto core = weak.lock()) {
      App app(core);
      handler(app, id);
    }
  });
}

bool App::request_exit(int code) { return core_->request_exit(code); }
void App::cleanup_and_exit(int code) { core_->cleanup_and_exit(code); }
void App::restart() { core_->restart(); }
void App::spawn(std::function<void()> task) { core_->spawn(std::move(task)); }
bool App::run_on_main(std::function<void()> work) { return core_->run_on_main(std::move(work)); }
bool App::on_main_thread() const { return core_->on_main_thread(); }
DialogComponent& App::dialogs() { return core_->dialogs(); }

// ---- Core -------------------------------------------------------------------------------------------------------

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend,
                 std::vector<std::shared_ptr<Component>> components, SetupHook setup, std::vector<std::string> scripts)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      components_(std::move(components)),
      setup_(std::move(setup)),
      scripts_(std::move(scripts)),
      dialogs_(std::make_unique<DialogService>(*this)) {}

AppCore::~AppCore() = default;

DialogComponent& AppCore::dialogs() { return *dialogs_; }

bool AppCore::manage(std::type_index type, std::any value) {
  std::lock_guard lock(state_mutex_);
  // emplace leaves an existing entry alone, so a second value for the same type is dropped and
  // false is returned.
  return state_.emplace(type, std::move(value)).second;
}

std::any AppCore::state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  // The any is copied under the lock. App stores shared pointers in it, so the caller's copy
  // refers to the same object.
  return it == state_.end() ? std::any{} : it->second;
}

std::expected<void, std::string> AppCore::initialise() {
  // Set before anything else so that run_on_main already runs work at once while the backend and
  // the components initialise.
  main_thread_ = std::this_thread::get_id();
  main_thread_known_ = true;
  Backend::Events events;
  events.window_closed = [this](const std::string& label) {
    deliver(RunEvent{RunEventKind::window_event, std::nullopt, label});
    // The only window is gone: the loop ends as for an exit request of code 0.
    if (!backend_->has_window(label)) end_loop(0);
  };
  events.quit_item = [this] { end_loop(0); };
  if (auto r = backend_->initialise(context_, scripts_, std::move(events)); !r) return r;
  // shared_from_this needs a core already held by a shared_ptr. Builder::build sees to that, and
  // it is why this step is not part of the constructor.
  App app(shared_from_this());
  for (auto& component : components_) {
    // Stays null when the context has no entry under the component's name. Otherwise it points
    // into context_, not to a copy.
    const nlohmann::json* settings = nullptr;
    if (context_.plugins.is_object() && context_.plugins.contains(component->name())) {
      settings = &context_.plugins.at(component->name());
    }
    // The first failing component ends the build; those after it are not initialised.
    if (auto r = component->initialise(app, settings); !r) return r;
  }
  return {};
}

void AppCore::deliver(const RunEvent& event) {
  // Empty until run stores the handler, so events raised during the build are dropped.
  if (handler_) {
    App app(shared_from_this());
    handler_(app, event);
  }
}

void AppCore::end_loop(int code) {
  // The first exit code wins: after an exit with 3, closing the last window does not turn it into
  // 0.
  if (exit_code_) return;
  deliver(RunEvent{RunEventKind::exit_requested, code, {}});
  exit_code_ = code;
  backend_->quit_loop();
}

void AppCore::run(RunEventHandler handler) {
  handler_ = std::move(handler);
  main_thread_ = std::this_thread::get_id();
  main_thread_known_ = true;
  backend_->run_loop([this]() -> std::expected<void, std::string> {
    deliver(RunEvent{RunEventKind::ready, std::nullopt, {}});
    if (!setup_) return {};
    // Taken out of the member so that the hook can run only once and its captures are freed when
    // this callback returns.
    auto hook = std::exchange(setup_, nullptr);
    App app(shared_from_this());
    return hook(app);
  });
  // Delivered before the clean-up, so the handler can still reach the backend. The code is 0 when
  // the loop ended without an exit request.
  deliver(RunEvent{RunEventKind::exit, exit_code_.value_or(0), {}});
  cleanup();
  if (restart_requested_) relaunch_and_exit();
  // _exit does not flush stdio buffers, so it is done here. restart_exit_code is an internal mark
  // and leaves the process as 0.
  std::fflush(nullptr);
  ::_exit(exit_code_.value_or(0) == restart_exit_code ? 0 : exit_code_.value_or(0));
}

bool AppCore::request_exit(int code) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  // True means the request was queued; the loop ends later, when the main thread runs the task.
  return backend_->post([weak, code] {
    if (auto core = weak.lock()) core->end_loop(code);
  });
}

void AppCore::cleanup() {
  // The normal end, cleanup_and_exit and restart all come through here, and the backend must be
  // cleaned up once whichever of them is first.
  std::call_once(cleanup_once_, [this] { backend_->cleanup(); });
}

void AppCore::cleanup_and_exit(int code) {
  cleanup();
  std::fflush(nullptr);
  ::_exit(code);
}

void AppCore::restart() {
  if (on_main_thread()) {
    cleanup();
    relaunch_and_exit();
  }
  // Set before the request is posted, because run reads the flag as soon as the loop has ended.
  restart_requested_ = true;
  if (!request_exit(restart_exit_code)) {
    cleanup();
    relaunch_and_exit();
  }
  // The caller must not get control back; the main thread ends the process while this one sleeps.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void AppCore::spawn(std::function<void()> task) { std::thread(std::move(task)).detach(); }

bool AppCore::run_on_main(std::function<void()> work) {
  // Work called for on the main thread runs ahead of tasks already queued. Queueing it would
  // deadlock a caller that waits for its result.
  if (on_main_thread()) {
    work();
    return true;
  }
  return backend_->post(std::move(work));
}

bool AppCore::on_main_thread() const {
  return main_thread_known_ && std::this_thread::get_id() == main_thread_;
}

// ---- Relaunch ---------------------------------------------------------------------------------------------------

const fs::path& startup_executable() {
  // Read once and kept. Builder::build calls this early, so the path still names the file the
  // process was started from if the bundle is replaced later. It is empty when the link cannot be
  // read.
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
}

namespace {

std::optional<std::string> bundle_executable_name(const fs::path& info_plist) {
  std::ifstream in(info_plist, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> name;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
      char* value = nullptr;
      plist_get_string_val(node, &value);
      if (value) {
        name = value;
        // libplist hands out a copy that the caller must free; the tree itself is released
        // separately below.
        std::free(value);
      }
    }
  }
  plist_free(root);
  // The name is joined to the MacOS folder. A slash could lead out of that folder, and an empty
  // name would give the folder itself.
  if (name && (name->empty() || name->find('/') != std::string::npos)) return std::nullopt;
  return name;
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Arguments are separated and ended by a zero byte. For app, zero, -x, zero the ends are found
  // at 3 and 6, and start reaches 7, the size, which stops the loop. Empty arguments in between
  // are kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

// An updated bundle may name a different executable: /A/Contents/MacOS/old becomes
// /A/Contents/MacOS/new when Info.plist says new. Outside a bundle, or without a usable name, the
// path is returned unchanged.
fs::path relaunch_target(const fs::path& executable) {
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
    if (auto name = bundle_executable_name(contents / "Info.plist")) return macos / *name;
  }
  return executable;
}

void AppCore::relaunch_and_exit() {
  std::string exe = startup_executable().string();
  // A replaced bundle leaves the old inode's name marked as deleted; the path itself is what we start again.
  constexpr std::string_view deleted = " (deleted)";
  // For example, "/a/app (deleted)" has 16 characters; dropping the last 10 leaves "/a/app".
  if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  fs::path target = relaunch_target(exe);
  std::vector<std::string> args = command_line();
  // The first entry is the program's own name, which spawn receives separately. The list is empty
  // when the command line could not be read, and erasing from an empty vector is undefined.
  if (!args.empty()) args.erase(args.begin());
  // Whether or not the new process starts, this one ends with 0.
  (void)platform::spawn(SpawnRequest{target.string(), std::move(args), {}, false});
  std::fflush(nullptr);
  ::_exit(0);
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
  (void)startup_executable();
  // The members are moved out, so a builder is good for one build.
  auto core = std::make_shared<AppCore>(std::move(context), make_backend(), std::move(components_), std::move(setup_),
                                        std::move(scripts_));
  if (auto r = core->initialise(); !r) return std::unexpected(r.error());
  return App(core);
}

void run(App app, RunEventHandler handler) { app.core().run(std::move(handler)); }

}  // namespace havenor::platform
