// Whatever listens on the backend's port may answer the probes with any bytes; the real exchange reads them from a
// socket, then the probes judge them.
#include "fuzz_input.hpp"
#include "supervisor/api_healthy.hpp"
#include "supervisor/http_exchange.hpp"
#include "supervisor/queue_probe.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::send(fd, data, size, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  // libFuzzer's inputs (4 KiB by default, -max_len bounds them) fit in the socket's buffer.
  const bool sent = write_all(pair[1], data, size) && ::shutdown(pair[1], SHUT_WR) == 0;
  if (!sent) std::abort();
  auto reply = havenor::http_exchange(pair[0], "GET / HTTP/1.1\r\n\r\n");
  ::close(pair[0]);
  ::close(pair[1]);
  if (!reply) return 0;
  (void)havenor::healthy_reply(*reply);
  (void)havenor::busy_reply(*reply);
  return 0;
}
