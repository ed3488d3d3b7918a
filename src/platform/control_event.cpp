#include "platform/control_event.h"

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

}  // namespace mosquen
