// UTF-8 decoding and encoding, and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mosquen {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
  char32_t ch;       // kReplacementChar for a malformed sequence
  std::size_t size;  // bytes taken, at least 1 for non-empty input
};

// Decodes the code point at the start of `bytes` (which must not be empty).
// A malformed or truncated sequence gives U+FFFD and takes one byte.
DecodedChar decodeUtf8(std::string_view bytes);

// Appends `c` encoded as UTF-8 (a surrogate or a value past U+10FFFF as U+FFFD).
void appendUtf8(std::string& out, char32_t c);

// Number of bytes the sequence led by `lead` claims (1 for a stray byte).
std::size_t utf8SequenceLength(unsigned char lead);

// Unicode White_Space: tab to carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeSpace(char32_t c);

// `text` without the Unicode white space at either end.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace mosquen
