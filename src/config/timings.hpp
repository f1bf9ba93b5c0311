#pragma once

#include <chrono>

namespace havenor {

// How long the supervisor and the post-update health gate wait. The defaults are the product's numbers; only the
// test build's configuration may shorten them, so a test need not sit through minutes of real time.
struct Timings {
  std::chrono::milliseconds readiness_interval{250};     // pause after a failed readiness probe
  std::chrono::milliseconds readiness_limit{1'800'000};  // from start_instant to the time-out mark
  std::chrono::milliseconds stop_poll{100};              // between polls of a child asked to end
  std::chrono::milliseconds stop_grace{8'000};           // from the end of kill -TERM to SIGKILL
  int gate_probes = 180;                                 // fixed: never shortened
  std::chrono::milliseconds gate_pause{1'000};           // after every failed gate probe, the last one included

  bool operator==(const Timings&) const = default;
};

}  // namespace havenor
