#include "support/process_footprint.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace mosquen::test {

std::optional<std::size_t> openHandles() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  if (ec) return std::nullopt;
  return count - 1;  // the listing's own descriptor
}

std::optional<std::size_t> memoryInUse() {
  // "size resident shared ...", in pages.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace mosquen::test
