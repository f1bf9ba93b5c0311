#include "updates/probation.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "config/profile.hpp"
#include "platform/bundle_swap.hpp"
#include "platform/bundle_swap_guard.hpp"
#include "platform/checkpoint.hpp"
#include "platform/file_copy.hpp"
#include "platform/process.hpp"
#include "supervisor/api_healthy.hpp"
#include "supervisor/console.hpp"
#include "supervisor/managed_children.hpp"
#include "updates/bundle_paths.hpp"
#include "updates/copy_tool.hpp"
#include "updates/locations.hpp"
#include "updates/notices.hpp"
#include "updates/pending_update.hpp"

namespace havenor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t revert_threshold = 3;

std::string reverted_text(const PendingUpdate& r) {
  return "Havenor " + r.target + " failed to start after updating, so it was returned to version " + r.from +
         ". Your data is untouched. Check for Updates will offer the new version again \u2014 tell us if this repeats.";
}

std::string revert_failed_text(const PendingUpdate& r) {
  return "Havenor " + r.target +
         " did not start correctly after updating and no previous version is cached to return to. Reinstall from the "
         "last DMG, or use Check for Updates once the app is stable.";
}

void stop_registered_children(platform::App& app) {
  if (auto children = app.state<ManagedChildren>()) stop_children(*children);
}

// Copies the cached bundle beside the running one and swaps it in; false on any failure, with the running bundle
// (old or restored) at its path.
bool put_previous_bundle_back(platform::App& app, const fs::path& previous, const fs::path& running) {
  stop_registered_children(app);
  platform::checkpoint("revert.children_stopped");
  fs::path staging = reverting_bundle_path(running);
  // A copy into what an earlier attempt left there would mix the two trees.
  if (!platform::remove_tree(staging)) return false;
  auto copied = run_ditto(previous, staging, running);
  if (!copied || !copied->success()) {
    (void)platform::remove_tree(staging);
    return false;
  }
  platform::checkpoint("revert.staged");
  platform::BundleSwapGuard swapping;  // an exit waits until the bundle at the install path is whole
  if (!platform::swap_bundle_into_place(staging, running, [] { platform::checkpoint("revert.swapped"); })) {
    // With the running bundle back at its path the staging copy is of no use; should even the rename back have
    // failed, the staging copy may be the only whole bundle beside it, so it stays.
    std::error_code ec;
    if (fs::exists(running, ec)) (void)platform::remove_tree(staging);
    return false;
  }
  return true;
}

}  // namespace

void check_pending_update(platform::App& app, std::string api_port) {
  auto record = read_pending_update();
  if (!record) return;
  if (record->reverted) {
    show_update_notice(app, NoticeKind::warning, reverted_text(*record));
    remove_pending_update();
    return;
  }
  // A count at the top of its range stays there rather than wrapping round to a fresh probation.
  if (record->attempts < std::numeric_limits<std::uint32_t>::max()) ++record->attempts;
  write_pending_update(*record);
  if (record->attempts < revert_threshold) {
    try {
      std::thread(post_update_health_gate, std::move(api_port), build_profile().timings).detach();
    } catch (const std::system_error& e) {
      stop_children_and_fail(app, std::string("failed to start the post-update health gate: ") + e.what());
    }
    return;
  }
  auto_revert(app, std::move(*record));
}

void post_update_health_gate(std::string api_port, Timings timings) {
  for (int probe = 0; probe < timings.gate_probes; ++probe) {
    if (api_healthy(api_port)) {
      remove_pending_update();
      console_out("[havenor][updates] post-update health gate passed \u2014 update marked good\n");
      return;
    }
    std::this_thread::sleep_for(timings.gate_pause);
  }
  console_err("[havenor][updates] health gate window expired \u2014 attempt stands; next launch may trigger auto-revert\n");
}

void auto_revert(platform::App& app, PendingUpdate record) {
  console_err("[havenor][updates] " + record.target + " never reached healthy after " +
              std::to_string(record.attempts - 1) + " launches \u2014 reverting\n");
  auto previous = previous_bundle();
  auto running = current_app_bundle();
  std::error_code ec;
  if (previous && running) {
    if (fs::is_directory(*previous, ec) && put_previous_bundle_back(app, *previous, *running)) {
      record.reverted = true;
      write_pending_update(record);
      platform::checkpoint("revert.record_written");
      app.restart();
    }
  }
  remove_pending_update();
  show_update_notice(app, NoticeKind::error, revert_failed_text(record));
}

}  // namespace havenor
