/*
 * Hands closures from any thread to one consumer through a locked deque. push queues a task and,
 * when no run is pending, calls the scheduling callback; run_next takes one task per call and
 * tells whether another call is due, while wait serves a caller that blocks instead. stop only
 * raises a flag; close also empties the queue.
 */
#include "platform/posted_work.hpp"

#include <exception>
#include <iostream>
#include <string>

namespace havenor::platform {

void run_reporting(std::string_view what, const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "[havenor] " << what << " failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "[havenor] " << what << " failed: unknown error\n";
  }
}

bool PostedWork::push(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(work));
    // One callback covers a burst: three pushes before any run give true, false, false, and
    // scheduled_ stays set until run_next finds nothing left to run.
    schedule = !scheduled_ && !stopped_;
    scheduled_ = scheduled_ || schedule;
    wake_.notify_one();
  }
  if (schedule && on_work_) on_work_();
  return true;
}

bool PostedWork::run_next() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || queue_.empty()) {
      scheduled_ = false;
      return false;
    }
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // Run with the mutex free, so the task may itself call push.
  run_reporting("a task on the main thread", work);
  work = nullptr;  // freed here, on the main thread, like the work itself ran
  std::lock_guard lock(mutex_);
  const bool more = !stopped_ && !queue_.empty();
  if (!more) scheduled_ = false;
  return more;
}

bool PostedWork::wait() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  return !stopped_;
}

void PostedWork::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

void PostedWork::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    stopped_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
  }
  // Destroyed outside the lock: a dropped task's captures may wake a waiting thread.
}

}  // namespace havenor::platform
