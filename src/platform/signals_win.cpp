#include "platform/signals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/first_signal.h"

namespace mosquen {

static_assert(kCtrlCEvent == CTRL_C_EVENT && kCtrlBreakEvent == CTRL_BREAK_EVENT &&
              kCtrlCloseEvent == CTRL_CLOSE_EVENT && kCtrlLogoffEvent == CTRL_LOGOFF_EVENT &&
              kCtrlShutdownEvent == CTRL_SHUTDOWN_EVENT);

namespace {

FirstSignal firstSignal;
std::mutex mutex;
std::condition_variable arrived;

// Windows calls this on a thread of its own for each event.
BOOL WINAPI onControlEvent(DWORD event) {
  const ControlAction action = controlAction(event);
  if (action.answer == ControlAnswer::NotOurs) return FALSE;
  if (firstSignal.offer(action.signal)) {
    const std::lock_guard lock(mutex);
    arrived.notify_all();
  }
  if (action.answer == ControlAnswer::HoldUntilExit)
    for (;;) Sleep(INFINITE);  // the clean-up ends the process
  return TRUE;
}

}  // namespace

ExitSignals::ExitSignals() {
  firstSignal.clear();
  SetConsoleCtrlHandler(onControlEvent, TRUE);
}

ExitSignals::~ExitSignals() { SetConsoleCtrlHandler(onControlEvent, FALSE); }

std::optional<int> ExitSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex);
  const auto ready = [] { return firstSignal.value() != 0; };
  if (timeout) {
    if (!arrived.wait_for(lock, *timeout, ready)) return std::nullopt;
  } else {
    arrived.wait(lock, ready);
  }
  return firstSignal.value();
}

}  // namespace mosquen
