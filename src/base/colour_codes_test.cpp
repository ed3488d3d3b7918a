#include "base/colour_codes.h"

#include <gtest/gtest.h>

namespace mosquen {
namespace {

ConsoleRun text(std::string_view t) { return {false, ConsoleColour::Reset, t}; }
ConsoleRun colour(ConsoleColour c) { return {true, c, {}}; }

TEST(TranslateColourCodes, SplitsAtTheFourCodes) {
  using C = ConsoleColour;
  struct Case {
    std::string input;
    std::vector<ConsoleRun> runs;
  } cases[] = {
      {"", {}},
      {"plain", {text("plain")}},
      {"\033[31m错误: x\033[0m\n", {colour(C::Red), text("错误: x"), colour(C::Reset), text("\n")}},
      {"\033[32ma\nb\033[0m\n", {colour(C::Green), text("a\nb"), colour(C::Reset), text("\n")}},
      {"\033[33m\033[0m", {colour(C::Yellow), colour(C::Reset)}},
      // Other escape sequences, and a code cut short, stay text.
      {"a\033[1mb\033[3", {text("a\033[1mb\033[3")}},
      {"\033\033[31mx", {text("\033"), colour(C::Red), text("x")}},
  };
  for (const auto& c : cases) EXPECT_EQ(translateColourCodes(c.input), c.runs) << c.input;
}

}  // namespace
}  // namespace mosquen
