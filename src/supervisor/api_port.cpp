#include "supervisor/api_port.hpp"

#include <cstdlib>

#include "platform/utf8.hpp"

namespace havenor {

std::string api_port() {
  const char* value = std::getenv("HAVENOR_API_PORT");
  if (value == nullptr || !platform::is_valid_utf8(value)) return "8321";
  return value;
}

}  // namespace havenor
