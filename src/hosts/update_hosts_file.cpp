#include "hosts/update_hosts_file.h"

#include "hosts/rewrite_hosts.h"
#include "platform/hosts_path.h"
#include "platform/whole_file.h"

namespace mosquen {

MaybeError updateHostsFile(const std::string& listenIP, const std::vector<std::string>& domains, bool remove) {
  return updateHostsFileAt(hostsPath(), listenIP, domains, remove);
}

MaybeError updateHostsFileAt(const std::string& path, const std::string& listenIP,
                             const std::vector<std::string>& domains, bool remove) {
  const FileRead old = readWholeFile(path);
  if (old.error) return old.error;
  return replaceWholeFile(path, rewriteHosts(old.content, listenIP, domains, remove));
}

}  // namespace mosquen
