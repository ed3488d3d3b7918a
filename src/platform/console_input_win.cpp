/*
 * Turns console input from UTF-16 into UTF-8, piece by piece. A high surrogate that ends one piece
 * waits in pendingHigh_ for the next, so the pieces of one input must reach the same decoder in
 * order. finish() closes the input and gives U+FFFD for a half still waiting.
 */
#include "platform/console_input_win.h"

namespace mosquen {

namespace {

// Ctrl+Z, which a console read delivers as a character, ends the input as on a file.
constexpr wchar_t kEndOfInput = 0x1A;
constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

ConsoleInput ConsoleInputDecoder::take(std::wstring_view piece) {
  ConsoleInput result;
  for (const wchar_t c : piece) {
    if (pendingHigh_) {
      const wchar_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (isLow(c)) {
        // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600.
        appendUtf8(result.text, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
                                    (static_cast<char32_t>(c) - 0xDC00));
        continue;
      }
      // The high half stays unpaired; `c` is still handled below in its own right.
      appendUtf8(result.text, kReplacement);
    }
    if (c == kEndOfInput) {
      // The rest of the piece after Ctrl+Z is dropped; the text before it is returned together
      // with `ended`.
      result.ended = true;
      return result;
    }
    if (isHigh(c))
      pendingHigh_ = c;
    else if (isLow(c))
      appendUtf8(result.text, kReplacement);
    else
      appendUtf8(result.text, static_cast<char32_t>(c));
  }
  return result;
}

std::string ConsoleInputDecoder::finish() {
  std::string text;
  if (pendingHigh_) appendUtf8(text, kReplacement);
  pendingHigh_ = 0;
  return text;
}

}  // namespace mosquen
