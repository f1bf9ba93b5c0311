#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

namespace havenor::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes on scope exit; close errors of a descriptor only read from do not matter.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a written file's last error may only show here).
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies from the current offsets to the end of `in` with plain reads and writes.
std::error_code copy_by_reading(int in, int out) {
  static constexpr std::size_t chunk = 1 << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    if (auto ec = write_all(out, buffer.get(), static_cast<std::size_t>(n))) return ec;
  }
}

// Errors with which the kernel declines an in-place copy between these two files; plain copying still works then.
bool copy_range_unsupported(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == EPERM ||
         err == ETXTBSY;
}

std::error_code copy_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (copy_range_unsupported(errno)) return copy_by_reading(in, out);
    return last_error();
  }
}

}  // namespace

std::error_code copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Non-blocking so that a named pipe in place of the file cannot hang the open; regular files ignore the flag.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  const mode_t mode = st.st_mode & 07777;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return last_error();
  // Open's mode is masked and ignored for an existing file; set the bits outright.
  if (::fchmod(out.get(), mode) != 0) return last_error();
  if (auto ec = copy_contents(in.get(), out.get())) return ec;
  return out.close();
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

}  // namespace havenor::platform
