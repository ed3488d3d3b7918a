#include "platform/first_signal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mosquen {
namespace {

TEST(FirstSignalTest, KeepsTheFirstAndDropsLaterOnes) {
  FirstSignal first;
  EXPECT_EQ(first.value(), 0);
  EXPECT_TRUE(first.offer(15));
  EXPECT_FALSE(first.offer(2));
  EXPECT_FALSE(first.offer(15));
  EXPECT_EQ(first.value(), 15);
  first.clear();
  EXPECT_TRUE(first.offer(2));
  EXPECT_EQ(first.value(), 2);
}

TEST(FirstSignalTest, ExactlyOneOfManyRacingOffersWins) {
  FirstSignal first;
  std::atomic<int> winners{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 1; i <= 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < 1000; ++round)
        if (first.offer(i)) ++winners;
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_GE(first.value(), 1);
  EXPECT_LE(first.value(), 8);
}

}  // namespace
}  // namespace mosquen
