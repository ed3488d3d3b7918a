#include "platform/hosts_path.h"

#include <windows.h>

#include "platform/wide.h"

namespace mosquen {

std::string hostsPath() {
  std::wstring root;
  DWORD size = GetEnvironmentVariableW(L"SystemRoot", nullptr, 0);
  while (size > 0) {
    root.resize(size);
    const DWORD n = GetEnvironmentVariableW(L"SystemRoot", root.data(), size);
    if (n < size) {
      root.resize(n);
      break;
    }
    size = n;  // the variable grew in between
  }
  if (size == 0) root.clear();
  return toUtf8(root) + "\\System32\\drivers\\etc\\hosts";
}

}  // namespace mosquen
