#pragma once

#include "platform/app.hpp"

namespace havenor {

// The framework's run events, on the main thread: the exit event stops the supervised children; an exit request is
// never refused.
void on_run_event(platform::App& app, const platform::RunEvent& event);

}  // namespace havenor
