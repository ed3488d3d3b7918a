// The numbered choice prompt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/number_scan.h"

namespace mosquen {

using TextWriter = std::function<void(std::string_view)>;

inline constexpr std::string_view kInvalidChoice = "输入无效，请重新输入.\n";

// Shows the title and the numbered options, then prompts until a number from 1 to N is
// read, and gives that option's text. nullopt once `in` has ended for good.
std::optional<std::string> getSelectedValue(std::string_view title, const std::vector<std::string>& options,
                                            CharSource& in, const TextWriter& out);

// The title, the menu lines and the prompt, as one text.
std::string menuText(std::string_view title, const std::vector<std::string>& options);
std::string promptText(std::size_t optionCount);

}  // namespace mosquen
