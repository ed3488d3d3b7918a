#include "platform/console.h"

#include <windows.h>

namespace mosquen {

void writeStdout(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void writeColoured(std::string_view line) { writeStdout(line); }

bool readStdin(std::string& out) {
  char buffer[4096];
  DWORD n = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
  out.append(buffer, n);
  return true;
}

}  // namespace mosquen
