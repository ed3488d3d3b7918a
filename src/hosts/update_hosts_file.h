// Adding and removing the program's redirect entries in the hosts file.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace mosquen {

// Reads the hosts file, rewrites its lines and writes it back whole.
// `remove` false adds the entries, true removes them. `domains` is never changed.
MaybeError updateHostsFile(const std::string& listenIP, const std::vector<std::string>& domains, bool remove);

}  // namespace mosquen
