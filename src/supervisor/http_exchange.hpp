#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace havenor {

// The most of a reply the probes read: a peer that never stops sending cannot hold a probe or grow its memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

// "a.b.c.d:port" with a port of one or more decimal digits (leading zeros allowed) up to 65535 and nothing after.
std::optional<sockaddr_in> parse_ipv4_socket_address(std::string_view text);

// An owned socket descriptor, closed on destruction.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A close-on-exec stream socket connected to the address within 500 ms, or nothing.
std::optional<Socket> connect_with_limit(const sockaddr* address, socklen_t length);

// Sends the request whole and reads the reply until the peer closes, a receive fails or waits 1.5 s, or
// kMaxReplyBytes have arrived. Returns the reply when it is valid UTF-8 (a character cut by the size limit does not
// count against it), else an empty text; nothing when the request could not be sent.
std::optional<std::string> http_exchange(int fd, std::string_view request);

}  // namespace havenor
