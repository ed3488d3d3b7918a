#include "relay/ticker.h"

namespace mosquen {

TickClock::time_point nextTickAfter(TickClock::time_point start, TickClock::duration period,
                                    TickClock::time_point taken) {
  if (taken < start) return start + period;
  return start + ((taken - start) / period + 1) * period;
}

bool Ticker::SteadyClock::sleepUntil(TickClock::time_point due) {
  std::unique_lock lock(ticker.mutex_);
  return !ticker.stopped_.wait_until(lock, due, [this] { return ticker.stop_; });
}

Ticker::Ticker(TickClock::duration period, std::function<void()> onTick) {
  const TickClock::time_point start = TickClock::now();
  thread_ = std::thread([this, start, period, onTick = std::move(onTick)] {
    SteadyClock clock{*this};
    runTicks(clock, start, period, onTick);
  });
}

Ticker::~Ticker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

}  // namespace mosquen
