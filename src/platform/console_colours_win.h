// Console text attributes for the colour codes of a status line, on a Windows console
// that does not render the codes itself (Windows build only).
#pragma once

#include <cstdint>

#include "console/colour_codes.h"

namespace mosquen {

// The attributes that `colour` selects, given those the console had when the line
// began: red, green and yellow replace the foreground and keep the background; reset
// gives back `start` exactly.
std::uint16_t colourAttributes(std::uint16_t start, ConsoleColour colour);

}  // namespace mosquen
