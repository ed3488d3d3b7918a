#include "flow/user_selections.h"

#include <gtest/gtest.h>

#include "catalogue/schema.h"
#include "support/prompt_texts.h"
#include "support/string_char_source.h"

namespace mosquen {
namespace {

using namespace test;

Config catalogue(std::string_view servers, std::string_view games) {
  Config config;
  config.Sections[std::string(kGlobalSection)][std::string(kServerListKey)] = servers;
  config.Sections[std::string(kGlobalSection)][std::string(kGameListKey)] = games;
  return config;
}

TEST(UserSelections, AsksUntilAChoiceIsValidAndStopsWhenInputEnds) {
  const Config config = catalogue("上海,广州", "彩虹六号,全境封锁,荣耀战魂");
  const struct {
    const char* what;
    std::string input;  // all of it, then end of input
    std::string output;
    std::optional<std::pair<std::string, std::string>> chosen;  // server, game
  } cases[] = {
      {"no input at all", "", kServerMenu + kServerPrompt, std::nullopt},
      // 0 is out of range; each letter is a failed read of its own; the last line end is skipped.
      {"zero, then three letters", "0\nabc\n", kServerMenu + kServerPrompt + repeat(kInvalid + kServerPrompt, 4),
       std::nullopt},
      {"empty lines write nothing", "\n\n  \n", kServerMenu + kServerPrompt, std::nullopt},
      {"too large, negative, beyond 32 bits, then a server", "3\n-1\n99999999999\n2\n",
       kServerMenu + kServerPrompt + repeat(kInvalid + kServerPrompt, 3) + kGameMenu + kGamePrompt, std::nullopt},
      {"a hexadecimal server, then a game out of range", "0x2 4",
       kServerMenu + kServerPrompt + kGameMenu + kGamePrompt + kInvalid + kGamePrompt, std::nullopt},
      {"both answers on one line", "1 2\n", kServerMenu + kServerPrompt + kGameMenu + kGamePrompt,
       std::pair{std::string("上海"), std::string("全境封锁")}},
      {"one answer per line, octal and underscores", "02\n0_3\n", kServerMenu + kServerPrompt + kGameMenu + kGamePrompt,
       std::pair{std::string("广州"), std::string("荣耀战魂")}},
      {"08 reads as 0 and is rejected", "08 1 1",
       kServerMenu + kServerPrompt + kInvalid + kServerPrompt + kGameMenu + kGamePrompt,
       std::pair{std::string("上海"), std::string("彩虹六号")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringCharSource in(c.input);
    std::string out;
    const auto got = getUserSelections(config, in, [&](std::string_view text) { out += text; });
    EXPECT_EQ(out, c.output);
    ASSERT_EQ(got.has_value(), c.chosen.has_value());
    if (got) {
      EXPECT_EQ(got->serverName, c.chosen->first);
      EXPECT_EQ(got->gameName, c.chosen->second);
    }
  }
}

TEST(UserSelections, ItemsAreTakenExactlyAsSplit) {
  // A missing list gives one empty option; a blank after a comma stays in the name.
  StringCharSource in("1 2");
  std::string out;
  const auto got = getUserSelections(catalogue("", "a, b"), in, [&](std::string_view text) { out += text; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->serverName, "");
  EXPECT_EQ(got->gameName, " b");
  EXPECT_EQ(out, "请选择服务器:\n1) \n请选择一个选项 (1-1): 请选择游戏:\n1) a\n2)  b\n请选择一个选项 (1-2): ");
}

}  // namespace
}  // namespace mosquen
