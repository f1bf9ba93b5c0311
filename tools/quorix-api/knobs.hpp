#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorix {

// Test knobs. Each comes from the environment variable of its name, or from the KEY=VALUE file "quorix-api.knobs"
// beside the executable, which wins, so one bundle's backend can behave differently from another's.
struct Knobs {
  std::chrono::milliseconds health_delay{0};  // QUORIX_TEST_HEALTH_DELAY_MS: unhealthy (503) until then
  bool never_healthy = false;                 // QUORIX_TEST_NEVER_HEALTHY
  int health_status = 200;                    // QUORIX_TEST_HEALTH_STATUS: status once healthy
  bool ignore_sigterm = false;                // QUORIX_TEST_IGNORE_SIGTERM
  bool queue_busy = false;                    // QUORIX_TEST_QUEUE_BUSY
  bool silent = false;                        // QUORIX_TEST_SILENT: accept and never answer
  std::optional<int> exit_code;               // QUORIX_TEST_EXIT_CODE: end at once with it
  std::string record_path;                    // QUORIX_TEST_RECORD: where to write env, argv, pid and port
  std::string version = QUORIX_STANDIN_VERSION;  // QUORIX_TEST_VERSION: shown on the page and in health
};

Knobs load_knobs();

}  // namespace quorix
