// The relay's console output, written by a thread of its own so that a console that
// blocks (a Windows console in selection mode blocks every write) never holds up the
// traffic. Memory stays bounded under a flood: at most `maxLines` lines wait, later ones
// are dropped until there is room again, and a waiting speed line is replaced by a newer one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "relay/relay_output.h"

namespace mosquen {

class ConsoleQueue final : public RelayOutput {
 public:
  using Writer = std::function<void(std::string_view)>;
  static constexpr std::size_t kMaxLines = 1000;

  // `plainWriter` takes plain text and speed lines; `colourWriter` takes whole status
  // lines (a colour console writer made per line).
  ConsoleQueue();
  ConsoleQueue(Writer plainWriter, Writer colourWriter, std::size_t maxLines = kMaxLines);
  // Writes what is still waiting, then ends the writer thread.
  ~ConsoleQueue() override;
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  void failure(std::string_view message, const Error& error) override;
  void plain(std::string_view text) override;
  void speed(std::string_view text) override;

  std::size_t dropped() const;  // lines dropped because the queue was full

 private:
  struct Entry {
    enum class Kind { Plain, Status, Speed } kind;
    std::string bytes;
  };
  void push(Entry entry);
  void writeLoop();

  Writer plainWriter_;
  Writer colourWriter_;
  const std::size_t maxLines_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  bool speedWaiting_ = false;
  std::size_t dropped_ = 0;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace mosquen
