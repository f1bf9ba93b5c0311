#pragma once

#include <condition_variable>
#include <mutex>

namespace havenor::platform {

// Keeps the process from ending while an install or a revert swaps a bundle into place: on a file system without an
// atomic exchange there is a moment with no bundle at the install path.
class BundleSwapGate {
 public:
  // Held around one swap. Once the process has begun to end, a swap never begins: enter() then waits for the end.
  void enter();
  void leave();
  // Waits until no swap is in progress, then lets none begin.
  void wait_and_close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int in_progress_ = 0;
  bool closed_ = false;
};

// The process's one gate, which end_process() closes.
BundleSwapGate& bundle_swaps();

// Holds the process's gate for the length of a scope.
class BundleSwapGuard {
 public:
  explicit BundleSwapGuard(BundleSwapGate& gate = bundle_swaps()) : gate_(gate) { gate_.enter(); }
  ~BundleSwapGuard() { gate_.leave(); }
  BundleSwapGuard(const BundleSwapGuard&) = delete;
  BundleSwapGuard& operator=(const BundleSwapGuard&) = delete;

 private:
  BundleSwapGate& gate_;
};

}  // namespace havenor::platform
