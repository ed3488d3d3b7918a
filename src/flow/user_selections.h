// The user's two choices: a relay server, then a game.
#pragma once

#include <optional>
#include <string>

#include "catalogue/config.h"
#include "console/choice_prompt.h"

namespace mosquen {

struct UserSelections {
  std::string serverName;
  std::string gameName;
};

inline constexpr std::string_view kServerTitle = "请选择服务器:";
inline constexpr std::string_view kGameTitle = "请选择游戏:";

// Prompts over the comma lists Server_List and Game_List of the global section.
// nullopt when input ends before both choices are made.
std::optional<UserSelections> getUserSelections(const Config& config, CharSource& in, const TextWriter& out);

}  // namespace mosquen
