#pragma once

#include <string_view>

namespace havenor::platform {

// Marks a step of a multi-step change to files that must survive the process dying at any point. The test build
// stops the process dead (SIGKILL) when HAVENOR_TEST_KILL_AT names the step, and pauses it (SIGSTOP) when
// HAVENOR_TEST_PAUSE_AT does; the product build does nothing.
//
// Steps, in order:
//   guarded install:  "install.staged"            new tree unpacked beside the running bundle, backend running
//                     "install.children_stopped"  backend stopped, nothing written under the updates folder yet
//                     "install.snapshot_taken"    database snapshot written
//                     "install.bundle_cached"     previous_bundle holds a copy of the running bundle
//                     "install.record_written"    pending-update record written, new tree not yet swapped
//                     "install.swapped"           new bundle at the install path, staging folder not yet removed
//                     "install.done"              installer finished, before the restart
//   automatic revert: "revert.children_stopped"   backend stopped
//                     "revert.staged"             cached bundle copied beside the running one, not yet swapped
//                     "revert.swapped"            previous bundle at the install path, old tree not yet removed
//                     "revert.record_written"     record marked reverted, before the restart
void checkpoint(std::string_view step);

}  // namespace havenor::platform
