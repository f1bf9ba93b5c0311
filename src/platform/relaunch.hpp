#pragma once

#include <filesystem>

namespace havenor::platform {

// The program to start for a relaunch: the bundle's CFBundleExecutable when the executable lies in Contents/MacOS.
std::filesystem::path relaunch_target(const std::filesystem::path& executable);

// Starts the application again, with this process's arguments, from the path it was started from; a start that
// fails is passed over (the caller ends the process either way).
void relaunch();

}  // namespace havenor::platform
