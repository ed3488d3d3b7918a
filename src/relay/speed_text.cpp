#include "relay/speed_text.h"

#include <charconv>

namespace mosquen {

std::string fixedTwoDecimals(double value) {
  // to_chars rounds the exact binary value correctly, ties to even: the same bytes everywhere.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

std::string speedText(double upBytesPerSecond, double downBytesPerSecond) {
  std::string text = "\r上传速度: ";
  text += fixedTwoDecimals(upBytesPerSecond / 1024);
  text += " KB/s, 下载速度: ";
  text += fixedTwoDecimals(downBytesPerSecond / 1024);
  text += " KB/s";
  return text;
}

}  // namespace mosquen
