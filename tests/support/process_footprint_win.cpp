#include <windows.h>
#include <psapi.h>

#include "support/process_footprint.h"

namespace mosquen::test {

std::optional<std::size_t> openHandles() {
  DWORD count = 0;
  // A running process always holds handles: 0 is Wine's answer for "not kept".
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
  return count;
}

std::optional<std::size_t> memoryInUse() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) || counters.WorkingSetSize == 0)
    return std::nullopt;
  return counters.WorkingSetSize;
}

}  // namespace mosquen::test
