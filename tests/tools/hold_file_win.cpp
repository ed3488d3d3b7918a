// Another program's handle on a file, for the end-to-end tests under Wine: opens the file
// for reading, letting others only read it (as the DNS client or a virus scanner may right
// after the hosts file changed), holds it for a while and lets go.
//   mosquen_hold_file <path> <milliseconds>
// Writes "held" once the file is open and "released" once it is closed; exit status 0, or
// 2 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mosquen_hold_file <path> <milliseconds>\n");
    return 2;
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
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
