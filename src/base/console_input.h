// Text read from a Windows console: UTF-16 pieces as the console read gives them,
// turned into UTF-8. Pure, so it is tested on every build.
#pragma once

#include <string>
#include <string_view>

namespace mosquen {

struct ConsoleInput {
  std::string text;    // UTF-8
  bool ended = false;  // a Ctrl+Z ended the input; `text` holds what came before it
};

class ConsoleInputDecoder {
 public:
  // Converts the next piece. A high surrogate at its end waits for the low half in the
  // next piece, so a pair that one read cuts in two still makes one character. Unpaired
  // halves become U+FFFD. A Ctrl+Z ends the input there: the rest of the piece is
  // dropped and the decoder starts afresh.
  ConsoleInput take(std::u16string_view piece);

  // The console input ended (a failed read): gives U+FFFD for a high surrogate that
  // still waits for its low half, else the empty text.
  std::string finish();

 private:
  char16_t pendingHigh_ = 0;
};

}  // namespace mosquen
