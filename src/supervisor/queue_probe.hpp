#pragma once

#include <string_view>

namespace havenor {

// One GET /api/v1/health/queue to 127.0.0.1:{api_port}; true when the reply holds "idle":false anywhere.
// False on every failure, silently.
bool probe_queue_busy(std::string_view api_port);

// The judgement of a reply as read: busy when it holds "idle":false anywhere.
bool busy_reply(std::string_view reply);

}  // namespace havenor
