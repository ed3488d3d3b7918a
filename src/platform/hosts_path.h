// Where the hosts file lies on this system.
#pragma once

#include <string>

namespace mosquen {

// Windows: %SystemRoot% (the empty text when unset, the value not checked) followed by
// "\System32\drivers\etc\hosts". Other systems: /etc/hosts. UTF-8.
std::string hostsPath();

}  // namespace mosquen
