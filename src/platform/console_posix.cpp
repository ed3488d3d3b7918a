#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mosquen {

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void writeStdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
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
