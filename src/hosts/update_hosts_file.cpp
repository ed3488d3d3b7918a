#include "hosts/update_hosts_file.h"

#include "hosts/rewrite_hosts.h"
#include "platform/hosts_path.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"

namespace mosquen {

MaybeError updateHostsFile(const std::string& listenIP, const std::vector<std::string>& domains, bool remove) {
  return updateHostsFileAt(hostsPath(), listenIP, domains, remove);
}

MaybeError updateHostsFileAt(const std::string& path, const std::string& listenIP,
                             const std::vector<std::string>& domains, bool remove) {
  const FileRead old = readWholeFile(path);
  if (old.error) return old.error;
  // Text the rewrite would damage is left as it is, and the read reports why.
  if (const auto why = notRewritable(old.content)) return stepError("read", path, *why);
  return replaceWholeFile(path, rewriteHosts(old.content, listenIP, domains, remove));
}

}  // namespace mosquen
