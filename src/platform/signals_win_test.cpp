#include "platform/signals.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace mosquen {
namespace {

using namespace std::chrono_literals;

TEST(ExitSignalsTest, WaitEndsAfterItsBoundWithoutAnEvent) {
  ExitSignals signals;
  EXPECT_EQ(signals.wait(20ms), std::nullopt);
}

TEST(ExitSignalsTest, CtrlBreakIsAnInterrupt) {
  ExitSignals signals;
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) GTEST_SKIP() << "no console to send events to";
  EXPECT_EQ(signals.wait(10s), std::optional<int>(2));
}

}  // namespace
}  // namespace mosquen
