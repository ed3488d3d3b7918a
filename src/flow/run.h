// One run of the program, from the banner to the relay.
#pragma once

#include <string_view>

namespace mosquen {

inline constexpr std::string_view kBanner = "mosquen UDP转发工具 · Zelvik";
inline constexpr std::string_view kDescription =
    "该程序用于解决育碧游戏连接特定UDP端口失败导致的无法正常游戏\n"
    "其他连接问题请搭配[Zelvik Hosts Editor]的反代hosts使用";
inline constexpr std::string_view kLoadingNotice = "正在读取服务器列表文件,请稍后";
inline constexpr std::string_view kLoadFailed = "无法加载配置文件,请检查网络是否正常";
// Windows' own words for a pause: shown when the run ends by itself on a console window
// that closes with it, so that the last lines stay until the player presses a key.
inline constexpr std::string_view kPausePrompt = "请按任意键继续. . .";
inline constexpr std::string_view kHostsAddFailed = "无法更新hosts文件,请检查是否无hosts文件写入权限:";

// The console window's title: "mosquen " and the project's version, as CMake has it.
std::string_view windowTitle();

// Runs the fixed sequence. Returns the exit status 0 when the run stops before the relay
// (no catalogue, or standard input ended); from the relay on it does not return: the run
// ends through exitNow(0), from the clean-up or once the relay has ended by itself. Where
// the run ends by itself (no catalogue, the relay ended) on a console window that closes
// with the program, it first waits for a key (pauseIfConsoleIsOurs).
int runMosquen();

}  // namespace mosquen
