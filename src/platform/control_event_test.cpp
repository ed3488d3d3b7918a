#include "platform/control_event.h"

#include <gtest/gtest.h>

namespace mosquen {
namespace {

struct ControlCase {
  const char* name;
  unsigned long event;
  ControlAction expected;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlActionTest : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlActionTest, MapsTheEvent) { EXPECT_EQ(controlAction(GetParam().event), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Events, ControlActionTest,
    testing::Values(ControlCase{"CtrlC", 0, {2, ControlAnswer::AnswerAtOnce}},
                    ControlCase{"CtrlBreak", 1, {2, ControlAnswer::AnswerAtOnce}},
                    ControlCase{"ConsoleClosed", 2, {15, ControlAnswer::HoldUntilExit}},
                    ControlCase{"Logoff", 5, {15, ControlAnswer::HoldUntilExit}},
                    ControlCase{"Shutdown", 6, {15, ControlAnswer::HoldUntilExit}},
                    ControlCase{"UnusedNumber3", 3, {0, ControlAnswer::NotOurs}},
                    ControlCase{"UnusedNumber4", 4, {0, ControlAnswer::NotOurs}},
                    ControlCase{"Unknown", 7, {0, ControlAnswer::NotOurs}}),
    [](const testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

struct SessionCase {
  const char* name;
  unsigned message;
  bool sessionEnds;
  ControlAction expected;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class SessionActionTest : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionActionTest, MapsTheMessage) {
  EXPECT_EQ(sessionAction(GetParam().message, GetParam().sessionEnds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SessionActionTest,
    testing::Values(SessionCase{"QueryEndSession", 0x11, false, {0, ControlAnswer::AnswerAtOnce}},
                    SessionCase{"EndSession", 0x16, true, {15, ControlAnswer::HoldUntilExit}},
                    SessionCase{"EndSessionCalledOff", 0x16, false, {0, ControlAnswer::AnswerAtOnce}},
                    SessionCase{"Close", 0x10, false, {15, ControlAnswer::AnswerAtOnce}},
                    SessionCase{"Destroy", 0x02, false, {0, ControlAnswer::NotOurs}},
                    SessionCase{"PowerBroadcast", 0x218, true, {0, ControlAnswer::NotOurs}}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mosquen
