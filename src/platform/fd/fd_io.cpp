#include "platform/fd/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

namespace havenor::platform {

namespace {

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

std::expected<void, std::error_code> copy_by_reading(int in, int out) {
  static constexpr std::size_t chunk = 1 << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    if (auto written = write_all(out, {buffer.get(), static_cast<std::size_t>(n)}); !written) return written;
  }
}

// Errors with which the kernel declines an in-place copy between two files (other file systems, special files,
// files it will not share blocks of, kernels without the call); plain copying still works then.
bool in_place_copy_declined(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM ||
         err == ETXTBSY;
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> copy_fd_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (in_place_copy_declined(errno)) return copy_by_reading(in, out);
    return last_error();
  }
}

}  // namespace havenor::platform
