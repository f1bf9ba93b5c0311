#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace havenor::platform {

// Runs work that the event loop calls on the program's behalf; an exception is reported on standard error and goes
// no further, so that it never unwinds through the loop's C frames.
void run_reporting(std::string_view what, const std::function<void()>& work) noexcept;

// A backend's one queue of work posted to the main thread. Work is run in order while the loop runs; once the loop
// is told to stop, nothing more is run; close() refuses further work and frees what is still queued, unrun (whatever
// waits on a dropped task learns it through the task's destruction).
class PostedWork {
 public:
  // Called, outside the lock, when the queue goes from empty to holding work: a loop of its own may schedule a run.
  explicit PostedWork(std::function<void()> on_work = {}) : on_work_(std::move(on_work)) {}

  // Any thread. False once closed; the work is then freed at once.
  [[nodiscard]] bool push(std::function<void()> work);
  // Main thread: runs the oldest task, unless the loop was told to stop; true when more work is waiting.
  bool run_next();
  // Main thread: blocks until work is queued or the loop is told to stop; false once told to stop.
  bool wait();
  // The loop stops: queued work is kept (taken but never run) until close().
  void stop();
  // Refuses further work and frees what is queued without running it.
  void close();

 private:
  std::function<void()> on_work_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
  bool closed_ = false;
};

}  // namespace havenor::platform
