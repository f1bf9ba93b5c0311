#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "config/timings.hpp"

namespace havenor {

// Body of the readiness thread: probes the backend every readiness_interval (250 ms) until it is healthy
// ("api_ready_ms={ms}") or until readiness_limit (1800 s) after start_instant ("api_ready=TIMEOUT after_ms={ms}"),
// writes that one mark and returns. The caller starts and detaches the thread.
void watch_api_ready(std::chrono::steady_clock::time_point start_instant, std::string api_port,
                     std::optional<std::filesystem::path> perf_log_path, Timings timings);

}  // namespace havenor
