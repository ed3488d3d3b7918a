#include "hosts/update_hosts_file.h"

namespace mosquen {

MaybeError updateHostsFile(const std::string&, const std::vector<std::string>&, bool) { return std::nullopt; }

}  // namespace mosquen
