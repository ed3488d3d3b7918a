// What this process holds, for tests that expect it to stay flat.
#pragma once

#include <cstddef>
#include <optional>

namespace mosquen::test {

// The handles this process holds open: file descriptors on Linux, the system's handle
// count on Windows (sockets among them). nullopt where the count cannot be had (Wine keeps
// none).
std::optional<std::size_t> openHandles();

// The memory this process has resident (on Windows its working set). nullopt where it
// cannot be had.
std::optional<std::size_t> memoryInUse();

}  // namespace mosquen::test
