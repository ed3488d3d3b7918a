// A FIFO whose reading end the test holds: the program's standard output when the program
// is started with its output sent there. The test reads it when it likes, so it can also
// let it fill up and stay full, as a console in selection mode blocks every write.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mosquen::test {

class FifoReader {
 public:
  explicit FifoReader(std::string path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  bool open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Gone at once: later writes to the FIFO fail.
  void close();

  // Reads until the text read so far holds `needle`; false on timeout or end of the output.
  bool waitFor(std::string_view needle, std::chrono::milliseconds timeout);
  // Reads what is there now, without waiting.
  void readAvailable();
  const std::string& text() const { return text_; }

  // Fills the FIFO to the last byte with `filler`, so that the writer's next write blocks
  // until the test reads again; gives the bytes written, 0 on failure.
  std::size_t fill(char filler);

 private:
  std::string path_;
  int fd_ = -1;
  std::string text_;
};

}  // namespace mosquen::test
