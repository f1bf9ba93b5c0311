#pragma once

#include <string>

#include "config/timings.hpp"
#include "platform/app.hpp"
#include "updates/pending_update.hpp"

namespace havenor {

// Settles the record of an update on probation at start-up, on the main thread: tells of a revert, counts the launch
// and starts the health gate, or reverts from the third launch on (then restarts and does not return).
void check_pending_update(platform::App& app, std::string api_port);

// The gate thread's body: up to 180 health probes, each failed one followed by the pause (1 s); the first healthy
// answer ends the probation.
void post_update_health_gate(std::string api_port, Timings timings);

// Puts the cached previous bundle back in place of the running one and restarts; returns only when it failed.
void auto_revert(platform::App& app, PendingUpdate record);

}  // namespace havenor
