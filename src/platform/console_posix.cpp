#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mosquen {

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void setConsoleTitle(std::string_view) {}

void writeStdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeRedrawnLine(std::string_view text) {
  if (!text.starts_with('\r') || !::isatty(STDOUT_FILENO)) return writeStdout(text);
  // Erased before the text rather than after it: a text that reaches the last column
  // leaves the cursor there, and an erase from there would take the text's last character.
  std::string erased = "\r\033[K";
  erased += text.substr(1);
  writeStdout(erased);
}

// Terminals here render the codes themselves.
void writeColoured(std::string_view line) { writeStdout(line); }

bool readStdin(std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace mosquen
