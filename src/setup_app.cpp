#include "setup_app.hpp"

#include <memory>
#include <thread>

#include "config/profile.hpp"
#include "platform/display_loss.hpp"
#include "platform/trace.hpp"
#include "shell/signals.hpp"
#include "shell/tray.hpp"
#include "supervisor/api_port.hpp"
#include "supervisor/launch_backend.hpp"
#include "supervisor/managed_children.hpp"
#include "supervisor/perf_log.hpp"
#include "supervisor/readiness_watch.hpp"
#include "updates/probation.hpp"

namespace havenor {

std::expected<void, std::string> setup_app(Instant start_instant, platform::App& app) {
  platform::trace_step("setup_started");
  // The timing log lives in the application's log folder.
  std::optional<std::filesystem::path> perf_path;
  if (auto logs = app.log_dir()) perf_path = *logs / "perf.log";

  // The backend gets the port text as it stands.
  std::string port = api_port();
  LaunchedChildren launched = launch_backend(app.resource_dir(), port);
  platform::trace_step("backend_spawned");

  // Written whatever the launch gave, so the mark says when the launch step ended.
  perf_log(perf_path, "api_spawned_ms=" + std::to_string(elapsed_ms(start_instant, std::chrono::steady_clock::now())));

  // Also a backend that something else started on the port is detected and timed.
  try {
    std::thread(watch_api_ready, start_instant, api_port(), std::move(perf_path), build_profile().timings).detach();
  } catch (const std::system_error& e) {
    // Not registered yet: the fatal end stops the launched backend from here.
    ManagedChildren unregistered(std::move(launched));
    stop_children_and_fail(app, std::string("failed to spawn the readiness watch thread: ") + e.what(), &unregistered);
  }
  platform::trace_step("readiness_watch_started");

  // Registered before the pending-update check, whose revert stops what is registered here.
  app.manage(std::make_shared<ManagedChildren>(std::move(launched)));
  // Losing the display ends the process with 1; the backend is stopped in order first.
  platform::on_display_lost([children = app.state<ManagedChildren>()] {
    if (children) stop_children(*children);
  });

  // May start the health gate, or revert and restart without returning.
  check_pending_update(app, api_port());
  platform::trace_step("pending_update_checked");

  // From here on a termination signal asks for an orderly exit.
  if (auto installed = install_signal_handler(app); !installed) {
    stop_children_and_fail(app, "failed to install signal handler: " + installed.error());
  }
  platform::trace_step("signal_handler_installed");

  // The tray is the last step; a failure there fails the setup, once the backend is stopped in order.
  auto tray = build_tray(app);
  platform::trace_step("tray_built");
  if (!tray) {
    if (auto children = app.state<ManagedChildren>()) stop_children(*children);
  }
  return tray;
}

}  // namespace havenor
