#pragma once

#include <functional>

namespace havenor::platform {

// What the program does once the window system is gone for good (its server ended, or the connection to it broke
// beyond repair). The hook runs on the thread that noticed, inside the window system's own library: it must not
// touch windows, and the process ends with 1 once it returns. Replaces an earlier hook.
void on_display_lost(std::function<void()> hook);

// Called by the backend that lost its display: prints one line, runs the hook, then ends the process with 1 as an
// orderly end would (a bundle swap in progress is waited for). A second caller waits for the first one's end.
[[noreturn]] void display_lost();

}  // namespace havenor::platform
