// A way out for a test whose code under test may wait for ever: once a bound has passed
// without finish(), an action of the test's own ends the wait (opens a FIFO's writing end,
// closes a pipe's server end). finish() says whether that was needed, which is the test's
// failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mosquen::test {

class UnblockAfter {
 public:
  UnblockAfter(std::chrono::milliseconds bound, std::function<void()> unblock)
      : thread_([this, bound, unblock = std::move(unblock)] {
          std::unique_lock lock(mutex_);
          if (finished_.wait_for(lock, bound, [this] { return done_; })) return;
          needed_ = true;
          lock.unlock();
          unblock();
        }) {}
  ~UnblockAfter() { finish(); }
  UnblockAfter(const UnblockAfter&) = delete;
  UnblockAfter& operator=(const UnblockAfter&) = delete;

  // True when the bound passed first and the action ran.
  bool finish() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (thread_.joinable()) thread_.join();
    return needed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool needed_ = false;
  std::thread thread_;  // last: starts once the members it uses are there
};

}  // namespace mosquen::test
