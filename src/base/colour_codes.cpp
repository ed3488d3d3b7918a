#include "base/colour_codes.h"

namespace mosquen {

std::vector<ConsoleRun> translateColourCodes(std::string_view bytes) {
  static constexpr struct {
    std::string_view code;
    ConsoleColour colour;
  } kCodes[] = {{kRed, ConsoleColour::Red},
                {kGreen, ConsoleColour::Green},
                {kYellow, ConsoleColour::Yellow},
                {kReset, ConsoleColour::Reset}};
  std::vector<ConsoleRun> runs;
  std::size_t textStart = 0;
  std::size_t i = 0;
  while ((i = bytes.find('\033', i)) != std::string_view::npos) {
    bool matched = false;
    for (const auto& c : kCodes) {
      if (bytes.substr(i).starts_with(c.code)) {
        if (i > textStart) runs.push_back({false, ConsoleColour::Reset, bytes.substr(textStart, i - textStart)});
        runs.push_back({true, c.colour, {}});
        i += c.code.size();
        textStart = i;
        matched = true;
        break;
      }
    }
    if (!matched) ++i;
  }
  if (textStart < bytes.size()) runs.push_back({false, ConsoleColour::Reset, bytes.substr(textStart)});
  return runs;
}

}  // namespace mosquen
