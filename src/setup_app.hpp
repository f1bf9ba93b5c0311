#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/app.hpp"

namespace havenor {

using Instant = std::chrono::steady_clock::time_point;

// The once-only start-up hook: launches the backend, starts the watchers, settles a pending update, installs the
// signal handler and builds the tray. Only the tray steps return an error. A fatal fault after the launch stops the
// backend before the process ends.
std::expected<void, std::string> setup_app(Instant start_instant, platform::App& app);

}  // namespace havenor
