/*
 * Turns termination signals into an orderly exit that runs outside signal context. The handler
 * posts a semaphore; a detached thread waits on it and makes the exit request. Semaphore and flag
 * are global because a handler is given nothing but the signal number.
 */
#include "shell/signals.hpp"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace havenor {

namespace {

sem_t wake_up;
std::atomic<bool> installed{false};

// Signal context: posting a semaphore is async-signal-safe, and it is all this does.
void post_wake_up(int) {
  // sem_post may change errno, which the interrupted code may be about to read.
  int saved = errno;
  sem_post(&wake_up);
  errno = saved;
}

std::string failure(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

void on_termination_signal(platform::App app) {
  for (;;) {
    // An interrupted wait is not a wake-up, so it is taken up again without an exit request.
    while (sem_wait(&wake_up) != 0 && errno == EINTR) {
    }
    if (!app.request_exit(0)) app.cleanup_and_exit(0);
  }
}

std::expected<void, std::string> install_signal_handler(platform::App app) {
  if (installed.exchange(true)) return std::unexpected(std::string("a signal handler is already installed"));
  // This comes before any sigaction, because a signal may arrive as soon as the first handler is
  // in place.
  if (sem_init(&wake_up, 0, 0) != 0) return std::unexpected(failure("cannot create the semaphore", errno));

  constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous[3];
  struct sigaction action{};
  action.sa_handler = post_wake_up;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (sigaction(signals[i], &action, &previous[i]) != 0) {
      int error = errno;
      // Puts back the handlers already replaced, newest first: a failure at SIGHUP restores
      // SIGTERM, then SIGINT.
      for (int j = i - 1; j >= 0; --j) sigaction(signals[j], &previous[j], nullptr);
      return std::unexpected(failure("cannot install the handler", error));
    }
  }
  try {
    std::thread(on_termination_signal, std::move(app)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the waiting thread: ") + e.what());
  }
  return {};
}

}  // namespace havenor
