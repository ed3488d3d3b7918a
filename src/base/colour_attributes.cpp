#include "base/colour_attributes.h"

namespace mosquen {

std::uint16_t colourAttributes(std::uint16_t start, ConsoleColour colour) {
  const std::uint16_t background = start & kBackgroundBits;
  switch (colour) {
    case ConsoleColour::Red:
      return background | kForegroundRed;
    case ConsoleColour::Green:
      return background | kForegroundGreen;
    case ConsoleColour::Yellow:
      return background | kForegroundRed | kForegroundGreen;
    case ConsoleColour::Reset:
      break;
  }
  return start;
}

}  // namespace mosquen
