/*
 * Makes one blocking health request over a fresh connection and judges the start of the reply. An
 * unusable port text, a failed connection and a request that could not be sent all end as false.
 */
#include "supervisor/api_healthy.hpp"

#include <string>

#include "supervisor/http_exchange.hpp"

namespace havenor {

bool api_healthy(std::string_view api_port) {
  const std::string port(api_port);
  auto address = parse_ipv4_socket_address("127.0.0.1:" + port);
  if (!address) return false;
  auto socket = connect_with_limit(reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  if (!socket) return false;
  const std::string request =
      "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
  auto reply = http_exchange(socket->fd(), request);
  return reply && healthy_reply(*reply);
}

bool healthy_reply(std::string_view reply) {
  // Twelve bytes reach just past the status code, so the reason phrase does not matter, while
  // "HTTP/1.1 204" is refused.
  if (reply.size() < 12) return false;
  const std::string_view status = reply.substr(0, 12);
  return status == "HTTP/1.1 200" || status == "HTTP/1.0 200";
}

}  // namespace havenor
