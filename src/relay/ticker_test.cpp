#include "relay/ticker.h"

#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace mosquen {
namespace {

using namespace std::chrono_literals;

const TickClock::time_point kStart{1000s};

struct NextTickCase {
  TickClock::duration taken;  // after the start
  TickClock::duration due;    // after the start
};

class NextTickTest : public testing::TestWithParam<NextTickCase> {};

TEST_P(NextTickTest, IsTheFirstWholePeriodAfterTheTakenTick) {
  EXPECT_EQ(nextTickAfter(kStart, 1s, kStart + GetParam().taken) - kStart, GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(Moments, NextTickTest,
                         testing::Values(NextTickCase{0s, 1s}, NextTickCase{1ns, 1s}, NextTickCase{999ms, 1s},
                                         NextTickCase{1s, 2s}, NextTickCase{1s + 20ms, 2s},
                                         NextTickCase{4500ms, 5s}, NextTickCase{3600s, 3601s},
                                         NextTickCase{-5s, 1s}));

// A clock whose time moves only when the tick loop sleeps or a tick's work says so.
struct FakeClock {
  TickClock::time_point time = kStart;
  std::vector<TickClock::duration> ticks;  // when each tick was taken, after the start
  std::size_t wanted = 0;

  TickClock::time_point now() const { return time; }
  bool sleepUntil(TickClock::time_point due) {
    if (ticks.size() == wanted) return false;
    if (due > time) time = due;
    return true;
  }
};

TEST(RunTicks, TicksOncePerPeriodFromTheStart) {
  FakeClock clock;
  clock.wanted = 4;
  runTicks(clock, kStart, 1s, [&] { clock.ticks.push_back(clock.time - kStart); });
  EXPECT_EQ(clock.ticks, (std::vector<TickClock::duration>{1s, 2s, 3s, 4s}));
}

TEST(RunTicks, WorkThatRunsLateTakesOnePendingTickAndDropsTheRest) {
  FakeClock clock;
  clock.wanted = 5;
  runTicks(clock, kStart, 1s, [&] {
    clock.ticks.push_back(clock.time - kStart);
    if (clock.ticks.size() == 1) clock.time += 3500ms;  // held up across the ticks due at 2, 3 and 4 s
    if (clock.ticks.size() == 3) clock.time += 200ms;   // short work keeps the schedule
  });
  EXPECT_EQ(clock.ticks, (std::vector<TickClock::duration>{1s, 4500ms, 5s, 6s, 7s}));
}

TEST(Ticker, TicksOnItsThreadAndStopsWhenDestroyed) {
  std::promise<void> twoTicks;
  int count = 0;
  {
    Ticker ticker(10ms, [&] {
      if (++count == 2) twoTicks.set_value();
    });
    ASSERT_EQ(twoTicks.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_GE(count, 2);
}

}  // namespace
}  // namespace mosquen
