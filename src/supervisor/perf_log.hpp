#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace havenor {

// Whole milliseconds from start to now, rounded down; 0 when now is earlier than start.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// Prints "[havenor][perf] {message}" and appends "{unix secs}\t{message}\n" to the file when a path is given.
// Never fails towards the caller.
void perf_log(const std::optional<std::filesystem::path>& path, std::string_view message);

}  // namespace havenor
