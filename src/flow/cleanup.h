// The exit clean-up: on the first interrupt or terminate, remove the program's hosts
// lines and end the process with status 0.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signals.h"
#include "relay/console_queue.h"

namespace mosquen {

inline constexpr std::string_view kCleanupNotice = "\n退出中，清理hosts文件...\n";
inline constexpr std::string_view kHostsCleanupFailed = "无法清理hosts文件,请检查是否无hosts文件写入权限:";

// How long the clean-up, once the entries are removed, gives the console to show its
// lines before it ends the process. A console that keeps up needs a few milliseconds;
// one that blocks (a selection in a Windows console, a pipe nobody reads) is not waited
// for any longer, so that the process ends well within the few seconds that Windows gives
// a closing console.
inline constexpr std::chrono::milliseconds kConsoleGrace{2000};

// Keeps the start-up add and the clean-up removal apart, and the process from ending
// in the middle of a hosts-file rewrite.
std::mutex& hostsFileLock();

// Registers interrupt and terminate for the program and starts the clean-up task with
// its own copies of the listen address and the domains. From here on the system's
// default action for these notifications does not apply. The task waits for the
// first notification, offers the notice to `console` (which never blocks it), takes the
// hosts-file lock for good, removes the entries (offering a red line if that fails), says
// that no clean-up is pending any more, gives `console` up to kConsoleGrace to show what
// waits, and ends the process with status 0.
// Gives the registration, on which the caller says when entries are in the file
// (setCleanupPending).
std::shared_ptr<ExitSignals> startCleanup(std::string listenIP, std::vector<std::string> domains,
                                          std::shared_ptr<ConsoleQueue> console);

}  // namespace mosquen
