#include "support/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"

namespace mosquen::test {

bool waitForFileText(const std::string& path, std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  // The file itself for a rewrite in place, its folder for one that renames over it.
  constexpr std::uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  ::inotify_add_watch(fd, folder.c_str(), kChanges);
  int fileWatch = ::inotify_add_watch(fd, path.c_str(), kChanges);
  bool holds = readFile(path) == text;
  while (!holds) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
    // A file renamed into place is a new one to watch.
    if (fileWatch >= 0) ::inotify_rm_watch(fd, fileWatch);
    fileWatch = ::inotify_add_watch(fd, path.c_str(), kChanges);
    holds = readFile(path) == text;
  }
  ::close(fd);
  return holds;
}

}  // namespace mosquen::test
