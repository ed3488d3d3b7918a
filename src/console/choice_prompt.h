// The numbered choice prompt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/number_scan.h"
#include "console/text_writer.h"

namespace mosquen {

inline constexpr std::string_view kInvalidChoice = "输入无效，请重新输入.\n";

// Writes the title and the numbered options, then prompts until a number from 1 to N is
// read, and gives that option's text. A read that fails or lands outside 1 to N gets
// kInvalidChoice and the prompt again, without the menu. nullopt once `in` has ended for
// good, so a closed standard input ends the run instead of prompting for ever.
//
// The number is read by scanInt, a general-purpose integer scan: besides plain decimals it
// takes a sign, base prefixes and underscores, so "0x2" chooses option 2, "010" option 8
// and "1_0" option 10. Players' inputs are read by those rules; a stricter reader would
// turn inputs that choose an option into invalid ones.
std::optional<std::string> getSelectedValue(std::string_view title, const std::vector<std::string>& options,
                                            CharSource& in, const TextWriter& out);

}  // namespace mosquen
