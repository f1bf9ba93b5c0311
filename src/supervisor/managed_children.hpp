#pragma once

#include <mutex>
#include <string_view>

#include "config/profile.hpp"
#include "platform/app.hpp"
#include "supervisor/launch_backend.hpp"

namespace havenor {

// The registry of supervised children, held as application state. Only stop_children locks it.
struct ManagedChildren {
  explicit ManagedChildren(LaunchedChildren launched) : children(std::move(launched)) {}

  std::mutex mutex;
  LaunchedChildren children;
};

// Asks every child to end (kill -TERM), gives it the grace period (8 s), then SIGKILLs it; returns once all are
// reaped, with the list empty. Reports only through console lines.
void stop_children(ManagedChildren& registry, const Timings& timings = build_profile().timings);

// A fatal start-up fault after the backend was launched: prints the message, stops the children (those registered,
// or `unregistered` before the registry exists) and ends the process with 101 through the framework's clean-up.
[[noreturn]] void stop_children_and_fail(platform::App& app, std::string_view message,
                                         ManagedChildren* unregistered = nullptr);

}  // namespace havenor
