#include "platform/exit_mailbox.h"

namespace mosquen {

ControlAction controlAction(unsigned long event) {
  switch (event) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
      return {kInterruptSignal, ControlAnswer::AnswerAtOnce};
    case kCtrlCloseEvent:
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent:
      return {kTerminateSignal, ControlAnswer::HoldUntilExit};
    default:
      return {};
  }
}

ControlAction sessionAction(unsigned message, bool sessionEnds) {
  if (message == kWmQueryEndSession) return {0, ControlAnswer::AnswerAtOnce};
  if (message == kWmClose) return {kTerminateSignal, ControlAnswer::AnswerAtOnce};
  if (message == kWmEndSession)
    return sessionEnds ? ControlAction{kTerminateSignal, ControlAnswer::HoldUntilExit}
                       : ControlAction{0, ControlAnswer::AnswerAtOnce};
  return {};
}

bool ExitMailbox::take(const ControlAction& action) {
  std::unique_lock lock(mutex_);
  const bool first = action.signal != 0 && first_.offer(action.signal);
  if (first) changed_.notify_all();
  if (action.answer == ControlAnswer::HoldUntilExit) {
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --held_;
  }
  return first;
}

std::optional<int> ExitMailbox::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  const auto arrived = [this] { return first_.value() != 0; };
  if (timeout) {
    if (!changed_.wait_for(lock, *timeout, arrived)) return std::nullopt;
  } else {
    changed_.wait(lock, arrived);
  }
  return first_.value();
}

bool ExitMailbox::waitUntilHeld(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void ExitMailbox::release() {
  const std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void ExitMailbox::reset() {
  const std::lock_guard lock(mutex_);
  first_.clear();
  released_ = false;
}

}  // namespace mosquen
