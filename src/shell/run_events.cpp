/*
 * Passes over everything but the exit event, and does nothing when no registry of children is held
 * as application state.
 */
#include "shell/run_events.hpp"

#include "supervisor/managed_children.hpp"

namespace havenor {

void on_run_event(platform::App& app, const platform::RunEvent& event) {
  if (event.kind != platform::RunEventKind::exit) return;
  if (auto children = app.state<ManagedChildren>()) stop_children(*children);
}

}  // namespace havenor
