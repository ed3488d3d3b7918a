// UTF-8 bytes held in memory, handed out as the characters a scan reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "console/number_scan.h"

namespace mosquen::test {

class StringCharSource : public CharSource {
 public:
  explicit StringCharSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<char32_t> next() override {
    if (pos_ >= bytes_.size()) return std::nullopt;
    const DecodedChar d = decodeUtf8(std::string_view(bytes_).substr(pos_));
    pos_ += d.size;
    return d.ch;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace mosquen::test
