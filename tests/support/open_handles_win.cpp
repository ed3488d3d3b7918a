#include <windows.h>

#include "support/open_handles.h"

namespace mosquen::test {

std::optional<std::size_t> openHandles() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return std::nullopt;
  return count;
}

}  // namespace mosquen::test
