// How many handles this process holds open: file descriptors on Linux, the system's
// handle count on Windows (sockets among them).
#pragma once

#include <cstddef>
#include <optional>

namespace mosquen::test {

// nullopt where the count cannot be had.
std::optional<std::size_t> openHandles();

}  // namespace mosquen::test
