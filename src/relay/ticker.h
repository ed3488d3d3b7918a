// A periodic tick on a thread of its own. Ticks fall due at creation + k periods
// (k = 1, 2, ...) whatever the work on a tick takes; at most one tick waits while the
// work runs late, and the others that fall due meanwhile are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mosquen {

using TickClock = std::chrono::steady_clock;

// The first tick due strictly after `taken` (the moment the previous tick was taken, or
// the start itself).
TickClock::time_point nextTickAfter(TickClock::time_point start, TickClock::duration period,
                                    TickClock::time_point taken);

// The tick loop over a clock with now() and sleepUntil(time) (false: stop). A tick that
// fell due while `onTick` was running is taken at once when it returns.
template <typename Clock>
void runTicks(Clock& clock, TickClock::time_point start, TickClock::duration period,
              const std::function<void()>& onTick) {
  TickClock::time_point taken = start;
  for (;;) {
    if (!clock.sleepUntil(nextTickAfter(start, period, taken))) return;
    taken = clock.now();
    onTick();
  }
}

class Ticker {
 public:
  Ticker(TickClock::duration period, std::function<void()> onTick);
  ~Ticker();  // stops the thread and waits for a tick under way
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  struct SteadyClock {
    Ticker& ticker;
    TickClock::time_point now() const { return TickClock::now(); }
    bool sleepUntil(TickClock::time_point due);
  };

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mosquen
