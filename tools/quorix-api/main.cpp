// Stand-in for the household backend: what the desktop program needs of it, and knobs for tests.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database.hpp"
#include "http_server.hpp"
#include "knobs.hpp"
#include "record.hpp"

namespace {

// Carries the stop request from the signal handler, which writes to [1], to the accept loop, which
// polls [0].
int stop_pipe[2] = {-1, -1};

// Does nothing but a write, which is allowed in a signal handler, and restores errno for the
// interrupted code. The pipe is non-blocking, so a full one cannot hang the handler.
void on_stop_signal(int) {
  const int saved = errno;
  char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

bool install_stop_handlers(bool ignore_sigterm) {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return false;
  // SIGINT is already registered by now, so it still stops the server when SIGTERM is ignored.
  if (ignore_sigterm) action.sa_handler = SIG_IGN;
  return ::sigaction(SIGTERM, &action, nullptr) == 0;
}

// The fallback covers only an unset variable. One set to empty is returned as it is, so an empty
// QUORIX_PORT makes listen_on refuse.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first, so the health delay includes the time spent on startup.
  const auto started = std::chrono::steady_clock::now();
  ::signal(SIGPIPE, SIG_IGN);
  const quorix::Knobs knobs = quorix::load_knobs();
  if (!install_stop_handlers(knobs.ignore_sigterm)) {
    std::perror("[quorix-api] signal handlers");
    return 1;
  }
  if (knobs.exit_code) {
    quorix::write_record(knobs.record_path, argc, argv, std::nullopt);
    return *knobs.exit_code;
  }

  quorix::Database database;
  (void)database.open(knobs.version);  // the stand-in serves without a database, too

  const std::string host = env_or("QUORIX_HOST", "127.0.0.1");
  auto listener = quorix::listen_on(host, env_or("QUORIX_PORT", "8321"));
  if (!listener) {
    quorix::write_record(knobs.record_path, argc, argv, std::nullopt);
    return 2;
  }
  // Written only once the socket is listening, so a reader that finds a port can connect to it.
  quorix::write_record(knobs.record_path, argc, argv, listener->port);
  std::printf("[quorix-api] listening on %s:%d (pid %d)\n", host.c_str(), listener->port, static_cast<int>(::getpid()));
  std::fflush(stdout);

  quorix::serve(*listener, stop_pipe[0], knobs, started);

  // Closed explicitly because _Exit runs no destructors.
  database.close();
  std::printf("[quorix-api] stopped\n");
  std::fflush(stdout);
  // Connection threads may still be running; end without running static destructors under them.
  std::_Exit(0);
}
