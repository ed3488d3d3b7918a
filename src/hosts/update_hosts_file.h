// Adding and removing the program's redirect entries in the hosts file.
#pragma once

#include <string>
#include <vector>

#include "text/error.h"

namespace mosquen {

// Reads the hosts file, rewrites its lines (rewriteHosts) and writes it back whole.
// `remove` false adds the entries, true removes them. `domains` is never changed.
// A file that cannot be read is left alone and its error returned, and so is one whose
// text must not be rewritten (notRewritable: "read <path>: <why>"); a failed write leaves
// the old content in place. Two calls on one file must not overlap.
MaybeError updateHostsFile(const std::string& listenIP, const std::vector<std::string>& domains, bool remove);

// The same on the file at `path`.
MaybeError updateHostsFileAt(const std::string& path, const std::string& listenIP,
                             const std::vector<std::string>& domains, bool remove);

}  // namespace mosquen
