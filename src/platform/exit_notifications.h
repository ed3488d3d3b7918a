// Where the notifications that start the exit clean-up meet, whichever way they come (on
// Windows the console handler and the session window): the first signal wakes the waiter
// and later ones are dropped, so there is one clean-up in all. A path after whose return
// the system may end the process at once is held until release().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "platform/control_event.h"
#include "platform/first_signal.h"

namespace mosquen {

class ExitNotifications {
 public:
  // Hands over what one path received; true when its signal is the first. With
  // HoldUntilExit it returns only after release().
  bool take(const ControlAction& action);

  // Blocks until the first signal has come (at once if it came earlier) and gives it;
  // nullopt once `timeout` has passed without one.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Blocks until take() holds `count` paths at once; false once `timeout` has passed.
  bool waitUntilHeld(std::size_t count, std::chrono::milliseconds timeout);

  // Lets the held paths return, and later ones return at once.
  void release();

  // Ready for a new registration: no signal, nothing released.
  void reset();

 private:
  FirstSignal first_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  bool released_ = false;
};

}  // namespace mosquen
