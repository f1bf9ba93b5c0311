/*
 * Asks the system for the user's home folder and for the process's own executable. Each system
 * lookup faces a result of unknown length and retries with a doubled buffer when the first is too
 * small.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace havenor::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> account_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; 4096 bytes are then the start.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd record{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
    // A record larger than the suggested size asks for a larger buffer; a bound keeps a broken source from looping.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return fs::path(found->pw_dir);
  }
}

std::expected<fs::path, std::error_code> read_own_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // readlink cuts a long path without an error, so a completely filled buffer counts as cut: 256
    // bytes returned means another try with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  return account_home();
}

const std::expected<fs::path, std::error_code>& running_executable() {
  // The first call's result is kept, a failure included, and concurrent first calls wait for the
  // one initialisation.
  static const std::expected<fs::path, std::error_code> path = read_own_executable();
  return path;
}

}  // namespace havenor::platform
