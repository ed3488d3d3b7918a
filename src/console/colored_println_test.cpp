#include "console/colored_println.h"

#include <gtest/gtest.h>

namespace mosquen {
namespace {

TEST(StatusLine, IsCodeMessageValuesResetLineFeed) {
  EXPECT_EQ(statusLine(kYellow, "正在读取服务器列表文件,请稍后"), "\033[33m正在读取服务器列表文件,请稍后\033[0m\n");
  EXPECT_EQ(statusLine(kRed, "无法监听UDP:", {"listen udp :1: bind: address already in use"}),
            "\033[31m无法监听UDP: listen udp :1: bind: address already in use\033[0m\n");
  EXPECT_EQ(statusLine(kGreen, "100% %s %d"), "\033[32m100% %s %d\033[0m\n");
  EXPECT_EQ(statusLine(kRed, "m", {"", "b"}), "\033[31mm  b\033[0m\n");
}

}  // namespace
}  // namespace mosquen
