#include "platform/hosts_path.h"

namespace mosquen {

std::string hostsPath() { return "/etc/hosts"; }

}  // namespace mosquen
