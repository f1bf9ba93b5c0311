/*
 * Polls the backend's health until it answers or time runs out, and logs how long that took. It
 * blocks its thread between probes and holds its own copies of its arguments, so it can outlive
 * the caller's.
 */
#include "supervisor/readiness_watch.hpp"

#include <thread>

#include "supervisor/api_healthy.hpp"
#include "supervisor/perf_log.hpp"

namespace havenor {

void watch_api_ready(std::chrono::steady_clock::time_point start_instant, std::string api_port,
                     std::optional<std::filesystem::path> perf_log_path, Timings timings) {
  // Counted from start_instant and not from this thread's start, so earlier start-up time uses up
  // part of the limit.
  const auto deadline = start_instant + timings.readiness_limit;
  for (;;) {
    // The probe comes before the deadline check, so there is at least one, and a success after the
    // deadline still counts as ready.
    if (api_healthy(api_port)) {
      const auto ms = elapsed_ms(start_instant, std::chrono::steady_clock::now());
      perf_log(perf_log_path, "api_ready_ms=" + std::to_string(ms));
      return;
    }
    // The sleep is not shortened near the end: a failure at 1799.9 s leads to one more probe at
    // about 1800.15 s, and after_ms then exceeds the limit.
    if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(timings.readiness_interval);  // resumes after interruptions for the time that remains
      continue;
    }
    const auto ms = elapsed_ms(start_instant, std::chrono::steady_clock::now());
    perf_log(perf_log_path, "api_ready=TIMEOUT after_ms=" + std::to_string(ms));
    return;
  }
}

}  // namespace havenor
