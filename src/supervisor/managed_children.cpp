#include "supervisor/managed_children.hpp"

#include <chrono>
#include <thread>

#include "supervisor/console.hpp"

namespace havenor {

namespace {

// Runs the system's kill through PATH and waits for it; its outcome does not matter, the grace period follows.
void request_termination(const platform::ChildProcess& child) {
  platform::SpawnRequest request;
  request.program = "kill";
  request.args = {"-TERM", std::to_string(child.pid())};
  (void)platform::run_and_wait(request);
}

// True once the child has ended within the grace period; a failing poll counts as still running.
bool ended_within_grace(platform::ChildProcess& child, const Timings& timings) {
  const auto deadline = std::chrono::steady_clock::now() + timings.stop_grace;
  while (std::chrono::steady_clock::now() < deadline) {
    auto polled = child.try_wait();
    if (polled && polled->has_value()) return true;
    std::this_thread::sleep_for(timings.stop_poll);
  }
  return false;
}

void stop_one(ChildEntry& entry, const Timings& timings) {
  auto& [name, child] = entry;
  request_termination(child);
  if (ended_within_grace(child, timings)) {
    console_out("[havenor] " + name + " exited cleanly\n");
    return;
  }
  if (std::error_code ec = child.kill(); ec) {
    console_err("[havenor] " + name + " kill failed: " + platform::describe(ec) + "\n");
  } else {
    console_out("[havenor] " + name + " killed\n");
  }
  (void)child.wait();  // a wait that fails for another reason than a signal is ignored
}

}  // namespace

void stop_children(ManagedChildren& registry, const Timings& timings) {
  std::lock_guard lock(registry.mutex);
  for (auto& entry : registry.children) stop_one(entry, timings);
  registry.children.clear();
}

void stop_children_and_fail(platform::App& app, std::string_view message, ManagedChildren* unregistered) {
  console_err(std::string(message) + "\n");
  if (unregistered) {
    stop_children(*unregistered);
  } else if (auto registry = app.state<ManagedChildren>()) {
    stop_children(*registry);
  }
  app.cleanup_and_exit(101);
}

}  // namespace havenor
