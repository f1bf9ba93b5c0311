#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace havenor::platform {

// The platform's description of an error, as console lines show it.
std::string describe(const std::error_code& ec);

// How a reaped child ended.
struct ExitStatus {
  int raw = 0;  // the status word of waitpid
  bool success() const;  // ended normally with code 0
};

// A started child process. Moving transfers ownership; destruction neither kills nor reaps it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }
  // Known once the child was reaped by try_wait or wait.
  const std::optional<ExitStatus>& status() const { return status_; }
  // Reaps the child if it has ended; absent while it runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Blocks until the child ends, retrying waits a signal interrupts.
  std::expected<ExitStatus, std::error_code> wait();
  // Sends SIGKILL unless the child was already reaped (then nothing is sent).
  std::error_code kill();

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

struct SpawnRequest {
  std::string program;  // a path, or a bare name found through PATH
  std::vector<std::string> args;  // the arguments after the program name
  // Set on top of the inherited environment, in this order (a later row wins).
  std::vector<std::pair<std::string, std::string>> env;
  // When false, a bare name is taken relative to the working folder instead of being looked up through PATH.
  bool search_path = true;
};

// Starts the program with inherited standard streams, working folder and process group, every signal at its
// default disposition and an empty signal mask.
std::expected<ChildProcess, std::error_code> spawn(const SpawnRequest& request);

// Starts the program and waits for it to end.
std::expected<ExitStatus, std::error_code> run_and_wait(const SpawnRequest& request);

}  // namespace havenor::platform
