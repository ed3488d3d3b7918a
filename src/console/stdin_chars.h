// Standard input as the characters the choice prompt scans.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "console/number_scan.h"

namespace mosquen {

// Decodes standard input as UTF-8, reading more only when the next character needs it.
// What a scan has not consumed stays for the next one.
class StdinCharSource : public CharSource {
 public:
  std::optional<char32_t> next() override;

 private:
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace mosquen
