// Console text attributes (the 16-bit attribute word of a Windows console cell) for the
// colour codes of a status line, for consoles that do not render the codes themselves.
#pragma once

#include <cstdint>

#include "base/colour_codes.h"

namespace mosquen {

// The attribute bits, with the values Windows gives FOREGROUND_* and BACKGROUND_*.
inline constexpr std::uint16_t kForegroundBlue = 0x01;
inline constexpr std::uint16_t kForegroundGreen = 0x02;
inline constexpr std::uint16_t kForegroundRed = 0x04;
inline constexpr std::uint16_t kForegroundIntensity = 0x08;
inline constexpr std::uint16_t kBackgroundBits = 0xF0;  // blue, green, red, intensity

// The attributes that `colour` selects, given those the console had when the line
// began: red, green and yellow replace the foreground and keep the background; reset
// gives back `start` exactly.
std::uint16_t colourAttributes(std::uint16_t start, ConsoleColour colour);

}  // namespace mosquen
