// The two menus the prompt tests answer: servers 上海 and 广州, games 彩虹六号, 全境封锁 and
// 荣耀战魂, as the prompt writes them.
#pragma once

#include <string>

namespace mosquen::test {

inline const std::string kServerMenu = "请选择服务器:\n1) 上海\n2) 广州\n";
inline const std::string kServerPrompt = "请选择一个选项 (1-2): ";
inline const std::string kGameMenu = "请选择游戏:\n1) 彩虹六号\n2) 全境封锁\n3) 荣耀战魂\n";
inline const std::string kGamePrompt = "请选择一个选项 (1-3): ";
inline const std::string kInvalid = "输入无效，请重新输入.\n";

// The least catalogue that brings a run to the server menu: the global section alone.
inline const std::string kServersOnlyCatalogue =
    "[zelvik]\r\n"
    "LISTEN_IP=127.0.0.1\r\n"
    "Server_List=上海,广州\r\n"
    "Game_List=全境封锁\r\n";

inline std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace mosquen::test
