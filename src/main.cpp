/*
 * Starts the desktop process. Code that runs ahead of main readies the standard descriptors and
 * the SIGPIPE handling; main then fills a builder, creates the context on a separate thread,
 * builds the application from it and runs the event loop. The loop's outcome goes to end_process,
 * which ends the process. A context or an application that cannot be built ends the process with
 * 101 after a line on stderr.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "config/profile.hpp"
#include "platform/components.hpp"
#include "platform/trace.hpp"
#include "setup_app.hpp"
#include "shell/run_events.hpp"
#include "supervisor/api_port.hpp"

namespace {

// Before main: every standard descriptor is valid, and a closed peer gives a write error rather than SIGPIPE.
__attribute__((constructor)) void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      // open returns the lowest free descriptor, so with 0 and 2 closed it gives 0 and later 2.
      // Then opened equals fd and must stay open; closing it would undo the repair.
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

// build_context fills context on success or error on an exception. The object sits on the creating
// function's stack, which the join keeps valid for the thread.
struct ContextJob {
  std::optional<havenor::platform::AppContext> context;
  std::string error;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread's start function would terminate the process before the error
  // text could be printed.
  try {
    job->context = havenor::generated_context(havenor::asset_lookup());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack; a failure there ends the process with 101.
havenor::platform::AppContext context_on_its_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "failed to spawn the application context thread with an 8 MiB stack\n";
    std::fflush(nullptr);
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::cerr << "the application context panicked while it was being created: " << job.error << "\n";
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

int main() {
  const havenor::Instant start_instant = std::chrono::steady_clock::now();
  havenor::platform::trace_step("main");

  havenor::platform::Builder builder;
  builder.component(havenor::platform::updater_component(havenor::build_profile().ca_file));
  builder.component(havenor::platform::dialog_component());
  // Captured by value; the time spent building the context below counts from start_instant too.
  builder.setup([start_instant](havenor::platform::App& app) { return havenor::setup_app(start_instant, app); });
  // The page cannot know the backend's port; it learns the origin before its own script runs.
  builder.initialization_script(havenor::api_origin_script(havenor::api_port()));

  auto context = context_on_its_own_thread();
  havenor::platform::trace_step("context_built");
  auto app = builder.build(std::move(context));
  havenor::platform::trace_step("app_built");
  if (!app) {
    std::cerr << "error while building Havenor: " << app.error() << "\n";
    std::fflush(nullptr);
    std::_Exit(101);
  }
  havenor::platform::end_process(havenor::platform::run(std::move(*app), havenor::on_run_event));
}
