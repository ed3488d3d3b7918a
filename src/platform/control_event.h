// What the program does with a Windows console control event once it has taken them
// over. Plain numbers, so that the rule is the same (and testable) everywhere.
#pragma once

namespace mosquen {

// The events' numbers as Windows gives them (CTRL_*_EVENT).
inline constexpr unsigned long kCtrlCEvent = 0;
inline constexpr unsigned long kCtrlBreakEvent = 1;
inline constexpr unsigned long kCtrlCloseEvent = 2;
inline constexpr unsigned long kCtrlLogoffEvent = 5;
inline constexpr unsigned long kCtrlShutdownEvent = 6;

inline constexpr int kInterruptSignal = 2;
inline constexpr int kTerminateSignal = 15;

enum class ControlAnswer {
  NotOurs,        // return FALSE: the next handler, finally the system's, decides
  AnswerAtOnce,   // return TRUE: the process goes on until the clean-up ends it
  HoldUntilExit,  // never return: Windows ends the process as soon as the handler returns
};

struct ControlAction {
  int signal = 0;  // what goes to the clean-up; 0 for NotOurs
  ControlAnswer answer = ControlAnswer::NotOurs;

  friend bool operator==(const ControlAction&, const ControlAction&) = default;
};

// Ctrl+C and Ctrl+Break are interrupts; closing the console, logoff and shutdown are
// terminates. Anything else is not ours.
ControlAction controlAction(unsigned long event);

}  // namespace mosquen
