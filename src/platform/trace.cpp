#include "platform/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace havenor::platform {

namespace {

int trace_fd() {
  static const int fd = [] {
    const char* value = std::getenv("HAVENOR_TRACE_FD");
    if (value == nullptr || *value == '\0') return -1;
    int parsed = -1;
    const char* end = value + std::char_traits<char>::length(value);
    auto [at, ec] = std::from_chars(value, end, parsed);
    // Only a descriptor of our own above the standard three; the backend must not inherit it.
    if (ec != std::errc() || at != end || parsed <= 2 || ::fcntl(parsed, F_SETFD, FD_CLOEXEC) != 0) return -1;
    return parsed;
  }();
  return fd;
}

// VmRSS and VmHWM from /proc/self/status, in KiB; 0 when they cannot be read.
void memory_kib(long& rss, long& hwm) {
  rss = hwm = 0;
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    std::sscanf(line, "VmRSS: %ld", &rss);
    std::sscanf(line, "VmHWM: %ld", &hwm);
  }
  std::fclose(status);
}

long long microseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000; }

}  // namespace

void trace_step(std::string_view name) {
  const int fd = trace_fd();
  if (fd < 0) return;
  timespec now{}, cpu{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  long rss = 0, hwm = 0;
  memory_kib(rss, hwm);
  char numbers[128];
  int n = std::snprintf(numbers, sizeof numbers, " %lld %lld %ld %ld\n", microseconds(now), microseconds(cpu), rss,
                        hwm);
  std::string line = "step ";
  line.append(name);
  line.append(numbers, n > 0 ? static_cast<size_t>(n) : 0);
  // One write per line, so lines from several threads never interleave; a failed write is ignored.
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace havenor::platform
