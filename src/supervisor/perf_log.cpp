/*
 * Records performance marks on the console and, when a path is given, in a file. Durations are
 * measured on the steady clock, which clock changes do not touch, while the file's time stamps
 * come from the system clock. The console line goes out first, so a file that cannot be opened
 * costs only the file entry.
 */
#include "supervisor/perf_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd/fd_io.hpp"
#include "supervisor/console.hpp"

namespace havenor {

namespace {

std::uint64_t unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  // The guard prevents the same wrap for a reversed pair; below, 1999 microseconds become 1 ms.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void perf_log(const std::optional<std::filesystem::path>& path, std::string_view message) {
  std::string console = "[havenor][perf] ";
  console.append(message);
  console.push_back('\n');
  console_out(console);
  if (!path) return;

  // A bare file name has no parent to create. If creating the folders fails, the open below fails
  // too and ends the call.
  if (path->has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
  }
  std::string line = std::to_string(unix_seconds());
  line.push_back('\t');
  line.append(message);
  line.push_back('\n');

  int fd;
  do {
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  (void)platform::write_all(fd, line);  // a failed write is ignored
  ::close(fd);  // the mark is written; a close error changes nothing for the caller
}

}  // namespace havenor
