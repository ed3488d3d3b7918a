// What the program does with a Windows console control event, or an end-of-session
// message to its window, once it has taken them over. Plain numbers, so that the rule is
// the same (and testable) everywhere.
#pragma once

namespace mosquen {

// The events' numbers as Windows gives them (CTRL_*_EVENT).
inline constexpr unsigned long kCtrlCEvent = 0;
inline constexpr unsigned long kCtrlBreakEvent = 1;
inline constexpr unsigned long kCtrlCloseEvent = 2;
inline constexpr unsigned long kCtrlLogoffEvent = 5;
inline constexpr unsigned long kCtrlShutdownEvent = 6;

// The window messages that end the program as Windows numbers them (WM_QUERYENDSESSION,
// WM_ENDSESSION, WM_CLOSE).
inline constexpr unsigned kWmQueryEndSession = 0x0011;
inline constexpr unsigned kWmEndSession = 0x0016;
inline constexpr unsigned kWmClose = 0x0010;

inline constexpr int kInterruptSignal = 2;
inline constexpr int kTerminateSignal = 15;

enum class ControlAnswer {
  NotOurs,        // return FALSE (a window message: DefWindowProc): the system decides
  AnswerAtOnce,   // answer now (TRUE; a window message its usual answer): the process goes on
  HoldUntilExit,  // return only once the clean-up is done: Windows ends the process as soon as
                  // the handler returns
};

struct ControlAction {
  int signal = 0;  // what goes to the clean-up; 0: nothing
  ControlAnswer answer = ControlAnswer::NotOurs;

  friend bool operator==(const ControlAction&, const ControlAction&) = default;
};

// Ctrl+C and Ctrl+Break are interrupts; closing the console, logoff and shutdown are
// terminates. Anything else is not ours.
ControlAction controlAction(unsigned long event);

// The end of a session is a terminate, held like the console's close. The question
// whether the session may end is answered yes, and an end called off is answered; neither
// is a notification. A request to close the window (what `taskkill` without /F sends) is a
// terminate answered at once: nothing ends the process when the answer is given, the
// clean-up does. Any other message is not ours.
ControlAction sessionAction(unsigned message, bool sessionEnds);

}  // namespace mosquen
