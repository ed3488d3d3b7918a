#include "flow/cleanup.h"

#include <memory>
#include <thread>

#include "console/colored_println.h"
#include "hosts/update_hosts_file.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace mosquen {

std::mutex& hostsFileLock() {
  static std::mutex lock;
  return lock;
}

void startCleanup(std::string listenIP, std::vector<std::string> domains) {
  // Registered here, on the caller's thread, before the hosts file is touched.
  auto signals = std::make_unique<ExitSignals>();
  std::thread([signals = std::move(signals), listenIP = std::move(listenIP), domains = std::move(domains)] {
    signals->wait();
    writeStdout(kCleanupNotice);
    // Held until the process ends: an add under way finishes first, and nothing can
    // end the process in the middle of this rewrite.
    hostsFileLock().lock();
    if (MaybeError error = updateHostsFile(listenIP, domains, true)) coloredPrintln(kRed, kHostsCleanupFailed, *error);
    exitNow(0);
  }).detach();
}

}  // namespace mosquen
