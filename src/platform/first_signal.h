// A place with room for one notification: the first one offered stays, later ones are
// dropped. Lock-free, so a signal handler may offer.
#pragma once

#include <atomic>

namespace mosquen {

class FirstSignal {
 public:
  // True when `signal` (non-zero) is the first; false when the place was taken already.
  bool offer(int signal) noexcept {
    int empty = 0;
    return value_.compare_exchange_strong(empty, signal);
  }
  // The first signal offered, 0 while there is none.
  int value() const noexcept { return value_.load(); }
  void clear() noexcept { value_.store(0); }

 private:
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> value_{0};
};

}  // namespace mosquen
