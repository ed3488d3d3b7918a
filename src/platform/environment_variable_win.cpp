#include "platform/environment_variable_win.h"

#include <windows.h>

namespace mosquen {

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  std::wstring value;
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  while (size > 0) {
    value.resize(size);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n < size) {
      value.resize(n);
      return value;
    }
    size = n;  // the variable grew in between
  }
  if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return value;
}

}  // namespace mosquen
