// Bytes as lowercase hexadecimal, so that a failed comparison of encoded text shows every byte.
#pragma once

#include <string>
#include <string_view>

namespace mosquen::test {

inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace mosquen::test
