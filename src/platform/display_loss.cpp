#include "platform/display_loss.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/app.hpp"

namespace havenor::platform {

namespace {

std::mutex hook_mutex;
// Never destroyed: the hook may be needed while the process is already ending.
std::function<void()>& hook() {
  static auto* stored = new std::function<void()>();
  return *stored;
}

}  // namespace

void on_display_lost(std::function<void()> new_hook) {
  std::lock_guard lock(hook_mutex);
  hook() = std::move(new_hook);
}

void display_lost() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  std::fputs("the connection to the display was lost\n", stderr);
  std::fflush(stderr);
  std::function<void()> run;
  {
    std::lock_guard lock(hook_mutex);
    run = hook();
  }
  try {
    if (run) run();
  } catch (...) {
    // The process ends with the same code whatever the hook could not finish.
  }
  end_process(RunOutcome{1, false});
}

}  // namespace havenor::platform
