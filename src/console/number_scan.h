// The formatted scan of one whole number from a stream of characters, as the choice
// prompt reads it: white space skipped, optional sign, 0 / 0b / 0o / 0x prefixes,
// underscores between digits, signed 32-bit range.
#pragma once

#include <cstdint>
#include <optional>

namespace mosquen {

// Characters (Unicode code points) one at a time; nullopt once input has ended.
class CharSource {
 public:
  virtual ~CharSource() = default;
  virtual std::optional<char32_t> next() = 0;
};

struct ScanResult {
  enum class Kind { Number, Invalid, EndOfInput };
  Kind kind;
  std::int32_t value = 0;  // for Kind::Number

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// Reads one whole number. Everything examined is consumed: the white space, the number
// and the one character after it, which cannot continue it. A failed read (no digit
// where the number begins, a prefix without digits, a misplaced underscore, a value
// outside the signed 32-bit range) has consumed what it examined all the same.
// EndOfInput: input ended before anything but white space was found.
ScanResult scanInt(CharSource& in);

}  // namespace mosquen
