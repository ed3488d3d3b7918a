// The four colour control sequences of a status line, and their translation into
// text runs and colour changes for consoles that do not interpret them.
#pragma once

#include <string_view>
#include <vector>

namespace mosquen {

inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kReset = "\033[0m";

enum class ConsoleColour { Red, Green, Yellow, Reset };

// One piece of a translated line: either text to write unchanged, or a colour change.
struct ConsoleRun {
  bool isColour = false;
  ConsoleColour colour = ConsoleColour::Reset;
  std::string_view text;  // a view into the translated bytes

  friend bool operator==(const ConsoleRun&, const ConsoleRun&) = default;
};

// Splits `bytes` at the four codes. Any other escape sequence stays text.
std::vector<ConsoleRun> translateColourCodes(std::string_view bytes);

}  // namespace mosquen
