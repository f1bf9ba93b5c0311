#pragma once

#include <string_view>

namespace havenor {

// One GET /api/v1/health to 127.0.0.1:{api_port}; true when the reply starts with "HTTP/1.1 200" or "HTTP/1.0 200".
// False on every failure, silently. Keeps no state, so threads may call it at once.
bool api_healthy(std::string_view api_port);

// The judgement of a reply as read: at least 12 bytes, beginning with "HTTP/1.1 200" or "HTTP/1.0 200".
bool healthy_reply(std::string_view reply);

}  // namespace havenor
