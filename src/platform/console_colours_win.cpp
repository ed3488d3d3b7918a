/*
 * Computes console attribute words by bit arithmetic alone; reading the starting attributes and
 * applying the result are left to the caller.
 */
#include "platform/console_colours_win.h"

#include <windows.h>

namespace mosquen {

std::uint16_t colourAttributes(std::uint16_t start, ConsoleColour colour) {
  constexpr std::uint16_t kBackground = BACKGROUND_BLUE | BACKGROUND_GREEN | BACKGROUND_RED | BACKGROUND_INTENSITY;
  // From 0x1F this keeps 0x10, so red gives 0x14; the foreground intensity goes too.
  const std::uint16_t background = start & kBackground;
  switch (colour) {
    case ConsoleColour::Red:
      return background | FOREGROUND_RED;
    case ConsoleColour::Green:
      return background | FOREGROUND_GREEN;
    case ConsoleColour::Yellow:
      return background | FOREGROUND_RED | FOREGROUND_GREEN;
    case ConsoleColour::Reset:
      break;
  }
  return start;
}

}  // namespace mosquen
