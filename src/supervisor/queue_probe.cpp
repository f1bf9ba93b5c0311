/*
 * Asks the backend whether its queue is at work and reduces the answer to one flag. The address
 * text becomes a list of candidates, tried in order until one accepts a connection, and that one
 * alone is sent the request. False therefore means either idle or unknown, and a caller cannot
 * tell the two apart.
 */
#include "supervisor/queue_probe.hpp"

#include <netdb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supervisor/http_exchange.hpp"

namespace havenor {

namespace {

// Room for an IPv4 or IPv6 address, with the length that connect needs for the family stored.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// A port as "[+]digits", value 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Refuses at the first digit too many: "65536" reaches 6553, then 65536, and stops there, so
    // long input cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The address text as an IPv4 socket address, else host and port split at the last ':' with the host resolved.
std::vector<Address> resolve(const std::string& text) {
  std::vector<Address> out;
  // A plain numeric port ends here without a resolver call.
  if (auto direct = parse_ipv4_socket_address(text)) {
    Address a;
    std::memcpy(&a.storage, &*direct, sizeof *direct);
    a.length = sizeof *direct;
    out.push_back(a);
    return out;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return out;
  auto port = parse_port(std::string_view(text).substr(colon + 1));
  if (!port) return out;
  const std::string host = text.substr(0, colon);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service name is passed, so the results carry no port; it is filled in below for each
  // family.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  // Frees the whole result list on every way out, including an exception from push_back.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Guards the copy below against an address larger than its storage.
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, entry->ai_addr, entry->ai_addrlen);
    a.length = entry->ai_addrlen;
    if (entry->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&a.storage)->sin_port = htons(*port);
    } else if (entry->ai_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&a.storage)->sin6_port = htons(*port);
    } else {
      // Other families are left out, since there is no known place for their port.
      continue;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace

bool probe_queue_busy(std::string_view api_port) {
  const std::string port(api_port);
  for (const Address& address : resolve("127.0.0.1:" + port)) {
    auto socket = connect_with_limit(reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    // Each candidate has its own 500 ms connection limit, so several dead ones add up.
    if (!socket) continue;
    const std::string request =
        "GET /api/v1/health/queue HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n";
    auto reply = http_exchange(socket->fd(), request);
    // The first connection settles the answer: a failed exchange gives false and no further
    // address is tried.
    return reply && busy_reply(*reply);
  }
  return false;
}

// The match is exact to the byte, so "idle": false with a space is not found. The status line is
// not looked at.
bool busy_reply(std::string_view reply) { return reply.find("\"idle\":false") != std::string_view::npos; }

}  // namespace havenor
