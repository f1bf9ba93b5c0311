#pragma once

#include <string_view>

namespace havenor {

// One GET /api/v1/health/queue to 127.0.0.1:{api_port}; true when the reply holds "idle":false anywhere.
// False on every failure, silently.
bool probe_queue_busy(std::string_view api_port);

}  // namespace havenor
