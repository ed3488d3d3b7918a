#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mosquen {

namespace {

// A terminal or a pipe shares its O_NONBLOCK flag with every program that has it open, so
// one that another program left set makes reads and writes fail with EAGAIN where they
// would wait: they wait here instead, until `fd` is ready for `events`. False when even
// the wait fails.
bool awaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void setConsoleTitle(std::string_view) {}

void writeStdout(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno) && awaitReady(STDOUT_FILENO, POLLOUT)) continue;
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
    if (n < 0 && wouldBlock(errno) && awaitReady(STDIN_FILENO, POLLIN)) continue;
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace mosquen
