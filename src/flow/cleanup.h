// The exit clean-up: on the first interrupt or terminate, remove the program's hosts
// lines and end the process with status 0.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mosquen {

inline constexpr std::string_view kCleanupNotice = "\n退出中，清理hosts文件...\n";
inline constexpr std::string_view kHostsCleanupFailed = "无法清理hosts文件,请检查是否无hosts文件写入权限:";

// Keeps the start-up add and the clean-up removal apart, and the process from ending
// in the middle of a hosts-file rewrite.
std::mutex& hostsFileLock();

// Registers interrupt and terminate for the program and starts the clean-up task with
// its own copies of the listen address and the domains. From here on the system's
// default action for these notifications does not apply. The task waits for the
// first notification, prints the notice, takes the hosts-file lock for good, removes the
// entries (a red line if that fails) and ends the process with status 0.
void startCleanup(std::string listenIP, std::vector<std::string> domains);

}  // namespace mosquen
