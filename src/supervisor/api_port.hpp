#pragma once

#include <string>

namespace havenor {

// HAVENOR_API_PORT verbatim (an empty value stays empty), or "8321" when unset or not valid UTF-8. Never parsed.
std::string api_port();

}  // namespace havenor
