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

}  // namespace mosquen
