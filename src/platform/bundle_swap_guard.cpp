#include "platform/bundle_swap_guard.hpp"

namespace havenor::platform {

void BundleSwapGate::enter() {
  std::unique_lock lock(mutex_);
  // The process is ending; it ends before this wait does.
  changed_.wait(lock, [this] { return !closed_; });
  ++in_progress_;
}

void BundleSwapGate::leave() {
  std::lock_guard lock(mutex_);
  --in_progress_;
  changed_.notify_all();
}

void BundleSwapGate::wait_and_close() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return in_progress_ == 0; });
  closed_ = true;
}

BundleSwapGate& bundle_swaps() {
  static BundleSwapGate* gate = new BundleSwapGate;  // never destroyed: threads may wait on it as the process ends
  return *gate;
}

}  // namespace havenor::platform
