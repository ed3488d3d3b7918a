#include "base/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace mosquen {
namespace {

using test::hex;

constexpr char16_t kHigh = 0xD83D;  // with kLow: U+1F600
constexpr char16_t kLow = 0xDE00;

std::u16string units(std::initializer_list<char16_t> u) { return std::u16string(u); }

TEST(ConsoleInputDecoder, ConvertsEachPieceToUtf8) {
  struct Step {
    std::u16string piece;
    std::string text;
    bool ended = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string finish;  // what finish() gives after the steps
  } cases[] = {
      {"a line", {{u"12\r\n", "12\r\n"}}, ""},
      {"Chinese", {{u"中文 3\r\n", "中文 3\r\n"}}, ""},
      {"encoding boundaries",
       {{units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xEF\xBF\xBF"},
        {units({0xD800, 0xDC00, 0xDBFF, 0xDFFF}), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}},
       ""},
      {"a pair in one piece", {{units({u'a', kHigh, kLow}), "a😀"}}, ""},
      {"a pair cut by the read", {{units({u'a', kHigh}), "a"}, {units({kLow, u'b'}), "😀b"}}, ""},
      {"a pair cut, the low half alone in the next read", {{units({kHigh}), ""}, {units({kLow}), "😀"}}, ""},
      {"a high half followed by no low half", {{units({kHigh, u'x'}), "\uFFFDx"}}, ""},
      {"a high half followed by another pair", {{units({kHigh}), ""}, {units({kHigh, kLow}), "\uFFFD😀"}}, ""},
      {"a low half alone", {{units({u'1', kLow, u'2'}), "1\uFFFD2"}}, ""},
      {"input ends after a high half", {{units({u'a', kHigh}), "a"}}, "\uFFFD"},
      {"Ctrl+Z alone on its line", {{u"\x1A\r\n", "", true}}, ""},
      {"Ctrl+Z after text: the text comes, the rest of the line does not", {{u"7\x1Ax\r\n", "7", true}}, ""},
      {"Ctrl+Z after a cut pair", {{units({kHigh}), ""}, {units({0x1A, u'\r', u'\n'}), "\uFFFD", true}}, ""},
      {"reading goes on after Ctrl+Z", {{u"\x1A\r\n", "", true}, {u"5\r\n", "5\r\n"}}, ""},
  };
  for (const auto& c : cases) {
    ConsoleInputDecoder decoder;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const ConsoleInput got = decoder.take(c.steps[i].piece);
      EXPECT_EQ(hex(got.text), hex(c.steps[i].text)) << c.name << ", piece " << i;
      EXPECT_EQ(got.ended, c.steps[i].ended) << c.name << ", piece " << i;
    }
    EXPECT_EQ(hex(decoder.finish()), hex(c.finish)) << c.name;
    EXPECT_EQ(decoder.finish(), "") << c.name << ": finish gives the waiting half once";
  }
}

TEST(EndsPause, AKeyPressedDownThatIsMoreThanAModifier) {
  const struct {
    const char* name;
    ConsoleKey key;
    bool ends;
  } cases[] = {
      {"a letter", {true, 0x58}, true},
      {"Enter", {true, 0x0D}, true},
      {"Space", {true, 0x20}, true},
      {"Escape", {true, 0x1B}, true},
      {"a function key (F1)", {true, 0x70}, true},
      {"an arrow key", {true, 0x25}, true},
      {"the release of Enter", {false, 0x0D}, false},
      {"the release of a letter", {false, 0x58}, false},
      {"Shift", {true, kVkShift}, false},
      {"Ctrl", {true, kVkControl}, false},
      {"Alt", {true, kVkMenu}, false},
      {"left Shift", {true, kVkLeftShift}, false},
      {"right Alt", {true, kVkRightMenu}, false},
      {"a Windows key", {true, kVkLeftWin}, false},
      {"the other Windows key", {true, kVkRightWin}, false},
      {"Caps Lock", {true, kVkCapital}, false},
      {"Num Lock", {true, kVkNumLock}, false},
      {"Scroll Lock", {true, kVkScroll}, false},
      {"the code after the modifiers' range (browser back)", {true, 0xA6}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(endsPause(c.key), c.ends) << c.name;
}

}  // namespace
}  // namespace mosquen
