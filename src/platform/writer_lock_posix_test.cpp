#include "platform/writer_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_folder.h"

namespace mosquen {
namespace {

using namespace std::chrono_literals;

// Takes the lock on a thread of its own, so that a lock that blocks fails the test and no more.
std::future<bool> lockOn(const std::string& path, std::chrono::milliseconds bound) {
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> held = result->get_future();
  std::thread([result, path, bound] { result->set_value(WriterLock(path, Deadline::in(bound)).held()); }).detach();
  return held;
}

TEST(WriterLockTest, NoFileOrNoRegularFileGivesNoLockAndNoWait) {
  test::TempFolder dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir(dir.file("folder").c_str(), 0700);
  for (const std::string& path : {dir.file("missing"), fifo, dir.file("folder"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::future<bool> held = lockOn(path, 20s);
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready) << "blocked or waited";
    EXPECT_FALSE(held.get());
  }
}

// The file is replaced by a rename while one writer holds the lock on it: the lock is on
// the file the name names now, which the next writer takes.
TEST(WriterLockTest, TheLockFollowsTheNameThroughAReplace) {
  test::TempFolder dir;
  const std::string path = dir.file("hosts");
  std::ofstream(path) << "old\n";
  const WriterLock first(path, Deadline::in(1s));
  ASSERT_TRUE(first.held());
  std::ofstream(dir.file("new")) << "new\n";
  ASSERT_EQ(std::rename(dir.file("new").c_str(), path.c_str()), 0);

  const WriterLock second(path, Deadline::in(10s));
  EXPECT_TRUE(second.held());
  std::future<bool> third = lockOn(path, 300ms);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(third.get()) << "the file that took the name is locked by the second";
}

}  // namespace
}  // namespace mosquen
