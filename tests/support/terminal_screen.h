// What a terminal shows, as a terminal emulator draws it (terminal_screen.py, with Debian's
// python3-pyte): for checking the screen a player sees rather than the bytes that draw it.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mosquen::test {

struct TerminalScreen {
  std::string error;              // why the emulator failed, or empty
  std::string title;              // the window title the bytes set
  std::optional<int> exitStatus;  // the program's; nullopt when it was killed after the timeout
  std::vector<std::string> rows;  // each row without its trailing blanks
};

// The screen of a terminal `columns` wide after `bytes`.
TerminalScreen terminalScreen(const std::string& bytes, int columns = 100);

// Keys typed on the terminal once its output holds a text.
struct TerminalAnswer {
  std::string text;  // as the bytes hold it: Wine's console draws blanks as cursor steps
  std::string keys;
};

// The screen after `argv` ran on a fresh pseudo-terminal in raw mode, with the environment
// changes in `env`, and `answers` typed in turn; the program is killed after `timeout`.
TerminalScreen terminalScreenOf(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                std::chrono::seconds timeout, const std::vector<TerminalAnswer>& answers = {});

}  // namespace mosquen::test
