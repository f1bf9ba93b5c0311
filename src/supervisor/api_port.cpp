/*
 * Reads the backend's port text from the environment and turns it into a script for the page. The
 * text is checked with the probes' own parser, so page and probes agree on what counts as a port.
 */
#include "supervisor/api_port.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"
#include "supervisor/http_exchange.hpp"

namespace havenor {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string page_origin(std::string_view api_port) {
  const std::string host = "127.0.0.1:";
  const std::string port(api_port);
  if (parse_ipv4_socket_address(host + port)) return "http://" + host + port;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string quoted = "\"";
  for (unsigned char c : api_port) {
    if (is_unreserved(c)) {
      quoted += static_cast<char>(c);
    } else {
      quoted += '%';
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes "%20".
      quoted += hex[c >> 4];
      quoted += hex[c & 0xF];
    }
  }
  return "http://" + host + quoted + "\"";
}

}  // namespace

std::string api_port() {
  const char* value = std::getenv("HAVENOR_API_PORT");
  // The check also keeps text that is not UTF-8 away from the code that takes the port further.
  if (value == nullptr || !platform::is_valid_utf8(value)) return "8321";
  return value;
}

std::string api_origin_script(std::string_view api_port) {
  return "window.__HAVENOR_API_ORIGIN__ = " + nlohmann::json(page_origin(api_port)).dump() + ";";
}

}  // namespace havenor
