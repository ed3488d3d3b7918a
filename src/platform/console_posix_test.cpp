#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/redrawn_line_cases.h"
#include "support/terminal_screen.h"

namespace mosquen {
namespace {

using test::kLongerSpeedLine;
using test::kShorterSpeedLine;
using test::RedrawCase;
using test::redrawCases;
using test::terminalScreen;
using test::TerminalScreen;

// Puts `fd` in the place of standard output until the end of the scope.
class StdoutSwap {
 public:
  explicit StdoutSwap(int fd) : saved_(::dup(STDOUT_FILENO)) {
    ::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutSwap() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutSwap(const StdoutSwap&) = delete;
  StdoutSwap& operator=(const StdoutSwap&) = delete;

 private:
  int saved_;
};

// Everything that can be read from `fd` now: reads until nothing more comes for a moment.
std::string drain(int fd) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  while (::poll(&p, 1, 200) == 1) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// A pseudo-terminal in raw mode: the terminal side stands in for a player's terminal, the
// other side reads what reached it.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (terminal_ >= 0 && ::tcgetattr(terminal_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(terminal_, TCSANOW, &mode);
    }
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  std::string output() const { return drain(master_); }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Terminal cells of a UTF-8 text whose only wide characters are CJK ones (three bytes).
int cells(std::string_view text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) ++n;
    else if (c >= 0xE0 && c < 0xF0) n += 2, i += 2;
  }
  return n;
}

// The shared cases, and on a terminal exactly as wide as the longer line.
const std::vector<RedrawCase>& redrawnLineCases() {
  static const std::vector<RedrawCase> cases = [] {
    std::vector<RedrawCase> all = redrawCases();
    const int width = cells(kLongerSpeedLine);
    all.push_back({"on a terminal exactly as wide as the longer line", "", {kLongerSpeedLine, kShorterSpeedLine},
                   kShorterSpeedLine.substr(1), width});
    all.push_back({"the longer line on a terminal exactly as wide as it", "", {kShorterSpeedLine, kLongerSpeedLine},
                   kLongerSpeedLine.substr(1), width});
    return all;
  }();
  return cases;
}

TEST(ConsoleRedrawnLine, ToAPipeTheBytesAreExactlyTheTexts) {
  for (const auto& c : redrawnLineCases()) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string expected = c.before;
    {
      const StdoutSwap swap(ends[1]);
      writeStdout(c.before);
      for (const auto& line : c.redraws) {
        writeRedrawnLine(line);
        expected += line;
      }
      setConsoleTitle("mosquen 1.0.0");
    }
    ::close(ends[1]);
    EXPECT_EQ(drain(ends[0]), expected);
    ::close(ends[0]);
  }
}

TEST(ConsoleRedrawnLine, OnATerminalNothingOfALongerLineRemains) {
  for (const auto& c : redrawnLineCases()) {
    SCOPED_TRACE(c.name);
    const PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    {
      const StdoutSwap swap(pty.terminal());
      writeStdout(c.before);
      for (const auto& line : c.redraws) writeRedrawnLine(line);
    }
    const std::string bytes = pty.output();
    const TerminalScreen screen = terminalScreen(bytes, c.columns);
    ASSERT_EQ(screen.error, "");
    ASSERT_FALSE(screen.rows.empty());
    EXPECT_EQ(screen.rows[0], c.shown) << "the bytes: " << bytes;
    for (std::size_t row = 1; row < screen.rows.size(); ++row) EXPECT_EQ(screen.rows[row], "") << "row " << row;
  }
}

TEST(ConsoleTitle, NothingReachesATerminal) {
  // A terminal's title is the terminal's; standard output carries the program's text alone.
  const PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  {
    const StdoutSwap swap(pty.terminal());
    setConsoleTitle("mosquen 1.0.0");
  }
  EXPECT_EQ(pty.output(), "");
}

}  // namespace
}  // namespace mosquen
