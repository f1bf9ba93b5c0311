#pragma once

#include <mutex>

#include "config/profile.hpp"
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

}  // namespace havenor
