/*
 * Carries one plain HTTP request over a TCP socket with bounds on connecting, on each receive and
 * on the reply's size. A caller parses an address, connects, and hands the descriptor to the
 * exchange while the Socket stays alive to close it. The socket is non-blocking just while the
 * connection is started; sending and receiving block. The reply comes back raw, status line and
 * headers included, for the caller to judge.
 */
#include "supervisor/http_exchange.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/utf8.hpp"

namespace havenor {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{500};
// One second plus 500000 microseconds, applied to each receive and not to the reply as a whole.
constexpr timeval kReceiveTimeout{1, 500000};

bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for a connection under way, for at most kConnectLimit from now.
bool await_connection(int fd) {
  // The remaining time is worked out anew on each pass, so interruptions cannot stretch the limit.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= kConnectLimit) return false;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit - elapsed);
    pollfd entry{fd, POLLOUT, 0};
    // With 0.4 ms left the cast gives 0, and poll would return at once and spin; the minimum of 1
    // ms prevents that.
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(remaining.count(), 1)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    // Tested before POLLOUT because a refused connection may report both.
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (entry.revents & POLLOUT) return true;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take a part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until end of stream, a failed or timed-out receive, or the size limit; says whether the limit cut it.
bool read_reply(int fd, std::string& buffer) {
  char chunk[16384];
  while (buffer.size() < kMaxReplyBytes) {
    const std::size_t want = std::min(sizeof chunk, kMaxReplyBytes - buffer.size());
    ssize_t got = ::recv(fd, chunk, want, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream. What arrived before an end, a failure or a time-out stays in
    // the buffer and is still judged.
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

bool parse_decimal(std::string_view digits, unsigned long max, unsigned long& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit keeps long input from overflowing: with a maximum of 65535 the
    // value never passes 655359 before it is refused.
    if (value > max) return false;
  }
  return true;
}

bool parse_ipv4(std::string_view text, in_addr& out) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    // The last octet takes all that is left, so "1.2.3.4.5" fails on the dot in "4.5".
    std::size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return false;
    std::string_view octet = text.substr(0, end);
    unsigned long value = 0;
    // Leading zeros in an octet are refused: they read as octal elsewhere.
    if (octet.size() > 3 || (octet.size() > 1 && octet[0] == '0') || !parse_decimal(octet, 255, value)) return false;
    address = (address << 8) | static_cast<std::uint32_t>(value);
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  out.s_addr = htonl(address);
  return true;
}

}  // namespace

Socket::~Socket() {
  // A moved-from Socket holds -1, so the descriptor is closed once, by its last owner.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<sockaddr_in> parse_ipv4_socket_address(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  unsigned long port = 0;
  if (!parse_ipv4(text.substr(0, colon), address.sin_addr)) return std::nullopt;
  if (!parse_decimal(text.substr(colon + 1), 65535, port)) return std::nullopt;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

std::optional<Socket> connect_with_limit(const sockaddr* address, socklen_t length) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Owned from here on, so each early return below closes the descriptor.
  Socket socket(fd);
  if (!set_nonblocking(fd, true)) return std::nullopt;
  const int rc = ::connect(fd, address, length);
  // Saved before the next fcntl calls, which may overwrite errno.
  const int connect_errno = errno;
  // Blocking mode returns before the wait, which relies on poll alone; the receive time-out later
  // needs a blocking socket.
  if (!set_nonblocking(fd, false)) return std::nullopt;
  if (rc != 0) {
    if (connect_errno != EINPROGRESS) return std::nullopt;
    if (!await_connection(fd)) return std::nullopt;
  }
  return socket;
}

std::optional<std::string> http_exchange(int fd, std::string_view request) {
  // Without the time-out each receive may wait for ever; the probe then still ends when the peer closes.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof kReceiveTimeout);
  if (!send_all(fd, request)) return std::nullopt;
  std::string reply;
  const bool cut = read_reply(fd, reply);
  // The size limit may fall inside a multi-byte character, so a cut reply needs only to be a valid
  // prefix. A reply of exactly kMaxReplyBytes counts as cut as well.
  const bool valid = cut ? platform::is_valid_utf8_prefix(reply) : platform::is_valid_utf8(reply);
  if (!valid) reply.clear();
  return reply;
}

}  // namespace havenor
