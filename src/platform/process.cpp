/*
 * Starts children with posix_spawn and collects their end with waitpid. spawn builds the argument
 * and environment arrays and returns a ChildProcess holding the pid. try_wait and wait store the
 * status word in status_; from then on they and kill answer from it without a system call, because
 * the system may give a reaped pid to another process.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace havenor::platform {

std::string describe(const std::error_code& ec) {
  // Both categories carry errno values here, so strerror applies: ENOENT gives "No such file or
  // directory (os error 2)".
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

// WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first; a child ended by a
// signal is no success.
bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  status_ = std::exchange(other.status_, std::nullopt);
  return *this;
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // Zero under WNOHANG means the child still runs. The empty optional is a successful answer,
  // distinct from the error above.
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  status_ = ExitStatus{raw};
  return *status_;
}

std::error_code ChildProcess::kill() {
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return {errno, std::system_category()};
  return {};
}

namespace {

// The inherited environment with the request's rows applied on top; order of first appearance kept.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // An entry without "=" counts as a name as a whole; of repeated names the first is kept.
    std::string key = eq == std::string::npos ? entry : entry.substr(0, eq);
    if (index.contains(key)) continue;
    index[key] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& [key, value] : rows) {
    std::string entry = key + "=" + value;
    // A known name is overwritten in its slot, a new one appended. With A=1, B=2 inherited, the
    // rows B=3, C=4, C=5 give A=1, B=3, C=5.
    if (auto it = index.find(key); it != index.end()) {
      out[it->second] = std::move(entry);
    } else {
      index[key] = out.size();
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace

std::expected<ChildProcess, std::error_code> spawn(const SpawnRequest& request) {
  std::vector<std::string> env = merged_environment(request.env);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // These pointers lead into the strings of env, which must stay unchanged until the spawn call
  // has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_storage;
  argv_storage.reserve(request.args.size() + 1);
  argv_storage.push_back(request.program);
  for (const auto& a : request.args) argv_storage.push_back(a);
  std::vector<char*> argv;
  // Taken only once argv_storage is complete, as growth could move the strings. The null pointer
  // added after the loop marks the end of the array.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const bool search = request.search_path && request.program.find('/') == std::string::npos;
  // Both calls return the error number instead of setting errno, so rc itself becomes the error
  // code.
  int rc = search ? posix_spawnp(&pid, request.program.c_str(), nullptr, &attr, argv.data(), envp.data())
                  : posix_spawn(&pid, request.program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return ChildProcess(pid);
}

std::expected<ExitStatus, std::error_code> run_and_wait(const SpawnRequest& request) {
  auto child = spawn(request);
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

}  // namespace havenor::platform
