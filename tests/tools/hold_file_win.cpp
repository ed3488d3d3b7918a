// Another program's handle on a file, for the end-to-end tests under Wine: opens the file
// for reading, letting others only read it (as the DNS client or a virus scanner may right
// after the hosts file changed), holds it for a while and lets go. With "writer-lock" it
// first takes the lock that the program's runs share on the file, as a run stuck in its
// rewrite would hold it.
//   mosquen_hold_file <path> <milliseconds> [writer-lock]
// Writes "held" once the file is open (and the lock taken) and "released" once both are
// let go; exit status 0, or 2 when the file cannot be opened or the lock cannot be had.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/writer_lock.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "writer-lock") == 0)) {
    std::fprintf(stderr, "usage: mosquen_hold_file <path> <milliseconds> [writer-lock]\n");
    return 2;
  }
  std::optional<mosquen::WriterLock> lock;
  if (argc == 4) {
    lock.emplace(argv[1], mosquen::Deadline::in(std::chrono::seconds(10)));
    if (!lock->held()) {
      std::fprintf(stderr, "the writer lock on %s cannot be had\n", argv[1]);
      return 2;
    }
  }
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "open %s: error %lu\n", argv[1], GetLastError());
    return 2;
  }
  std::printf("held\n");
  std::fflush(stdout);
  // Holding the file for this long is the situation the test makes.
  Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  CloseHandle(file);
  lock.reset();
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
