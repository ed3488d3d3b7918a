// The exit clean-up: on the first interrupt or terminate, remove the program's hosts
// lines and end the process with status 0.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace mosquen {

// Keeps the start-up add and the clean-up removal apart, and the process from ending
// in the middle of a hosts-file rewrite.
std::mutex& hostsFileLock();

// Registers interrupt and terminate for the program and starts the clean-up task with
// its own copies of the listen address and the domains. From here on the system's
// default action for these notifications no longer applies.
void startCleanup(std::string listenIP, std::vector<std::string> domains);

}  // namespace mosquen
