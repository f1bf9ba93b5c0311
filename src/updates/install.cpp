#include "updates/install.hpp"

#include <atomic>
#include <string>
#include <utility>

#include "platform/checkpoint.hpp"
#include "supervisor/api_port.hpp"
#include "supervisor/console.hpp"
#include "supervisor/managed_children.hpp"
#include "supervisor/queue_probe.hpp"
#include "updates/locations.hpp"
#include "updates/notices.hpp"
#include "updates/pending_update.hpp"
#include "updates/safety_copies.hpp"

namespace havenor {

namespace {

std::atomic<bool> install_running{false};

// Holds the one-install slot for the length of a run; a restart never gives it back, the process ends instead.
class InstallSlot {
 public:
  InstallSlot() : held_(!install_running.exchange(true)) {}
  ~InstallSlot() {
    if (held_) install_running = false;
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

platform::MessageDialog busy_dialog() {
  platform::MessageDialog dialog;
  dialog.title = "Automations in progress";
  dialog.message =
      "Havenor is running scheduled automations right now. Installing will interrupt them (they'll report as failed "
      "and can be re-run). Install anyway?";
  dialog.kind = platform::MessageKind::warning;
  dialog.ok_label = "Install anyway";
  dialog.cancel_label = "Wait";
  return dialog;
}

void take_safety_copies_and_record(const platform::updater::Update& update) {
  if (!updates_dir()) return;
  if (backend_data_dir()) {
    snapshot_database(update.version);
    if (auto snapshot = db_snapshot(update.version)) prune_db_snapshots(*snapshot);
    platform::checkpoint("install.snapshot_taken");
  }
  cache_running_bundle();
  platform::checkpoint("install.bundle_cached");
  write_pending_update(PendingUpdate{update.version, update.current_version, 0, false});
  platform::checkpoint("install.record_written");
}

void show_install_failed(platform::App& app, const std::string& why) {
  show_update_notice(app, NoticeKind::error, "Update install failed: " + why + ". Please quit and reopen Havenor.");
}

}  // namespace

void install_update(platform::App app, platform::updater::Update update) {
  InstallSlot slot;
  if (!slot.held()) {
    console_err("[havenor][updates] an update is already being installed \u2014 this request is ignored\n");
    return;
  }
  std::string port = api_port();
  if (probe_queue_busy(port) && !app.dialogs().blocking_show(busy_dialog())) return;

  auto package = update.download();
  if (!package) {
    show_update_notice(app, NoticeKind::error, "Update download failed: " + package.error());
    return;
  }
  // The part of the installer that can fail without touching the running bundle runs while the backend still
  // does, so that a package that cannot be unpacked stops nothing and writes no record.
  auto staged = update.stage(std::move(*package));
  if (!staged) return show_install_failed(app, staged.error());
  // From here on the backend is down: every step below runs through to the installer.
  if (auto children = app.state<ManagedChildren>()) stop_children(*children);
  platform::checkpoint("install.children_stopped");
  take_safety_copies_and_record(update);
  auto installed = update.install(std::move(*staged));
  if (!installed) return show_install_failed(app, installed.error());
  platform::checkpoint("install.done");
  app.restart();
}

}  // namespace havenor
