// Waiting for a file to hold a given text, woken by the file system's change events.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mosquen::test {

// True once the file at `path` holds exactly `text` (at once if it does already); false when
// `timeout` passes first.
bool waitForFileText(const std::string& path, std::string_view text, std::chrono::milliseconds timeout);

}  // namespace mosquen::test
