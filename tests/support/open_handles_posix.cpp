#include "support/open_handles.h"

#include <filesystem>
#include <system_error>

namespace mosquen::test {

std::optional<std::size_t> openHandles() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  if (ec) return std::nullopt;
  return count - 1;  // the listing's own descriptor
}

}  // namespace mosquen::test
