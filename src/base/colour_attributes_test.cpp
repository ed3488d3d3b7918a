#include "base/colour_attributes.h"

#include <gtest/gtest.h>

namespace mosquen {
namespace {

TEST(ColourAttributes, ForegroundFromTheCodeBackgroundFromTheStart) {
  using C = ConsoleColour;
  struct Case {
    std::uint16_t start;
    ConsoleColour colour;
    std::uint16_t expected;
  } cases[] = {
      // The usual light grey on black.
      {0x07, C::Red, kForegroundRed},
      {0x07, C::Green, kForegroundGreen},
      {0x07, C::Yellow, kForegroundRed | kForegroundGreen},
      {0x07, C::Reset, 0x07},
      // Bright white on blue: the blue stays, the intensity of the old text goes.
      {0x1F, C::Red, 0x10 | kForegroundRed},
      {0x1F, C::Yellow, 0x10 | kForegroundRed | kForegroundGreen},
      {0x1F, C::Reset, 0x1F},
      // Black on bright white, and every background bit at once.
      {0xF0, C::Green, 0xF0 | kForegroundGreen},
      {0xFF, C::Red, 0xF0 | kForegroundRed},
      {0xFF, C::Reset, 0xFF},
      // A console already showing red text, on red.
      {0x44, C::Green, 0x40 | kForegroundGreen},
      {0x44, C::Reset, 0x44},
      {0x00, C::Yellow, kForegroundRed | kForegroundGreen},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colourAttributes(c.start, c.colour), c.expected)
        << "start " << c.start << " colour " << static_cast<int>(c.colour);
}

}  // namespace
}  // namespace mosquen
