#pragma once

#include <expected>
#include <string>

#include "platform/app.hpp"

namespace havenor {

// Makes SIGINT, SIGTERM and SIGHUP wake a thread of their own that asks the application to exit with code 0.
// A second installation in one process is an error.
std::expected<void, std::string> install_signal_handler(platform::App app);

// The waiting thread's body: one exit request per signal; never returns.
[[noreturn]] void on_termination_signal(platform::App app);

}  // namespace havenor
