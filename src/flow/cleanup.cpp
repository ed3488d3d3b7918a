#include "flow/cleanup.h"

#include <memory>
#include <thread>

#include "console/colored_println.h"
#include "hosts/update_hosts_file.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/spare_descriptors.h"

namespace mosquen {

std::mutex& hostsFileLock() {
  static std::mutex lock;
  return lock;
}

void startCleanup(std::string listenIP, std::vector<std::string> domains) {
  // Registered here, on the caller's thread, before the hosts file is touched.
  auto signals = std::make_unique<ExitSignals>();
  // A flood of new game clients can use up every descriptor the relay may open; the
  // removal needs a few of its own (the hosts file, its temporary, the folder). More
  // than that are held, so that links opened in the moment after the release cannot
  // take them all again.
  auto spares = std::make_unique<SpareDescriptors>(16);
  std::thread([signals = std::move(signals), spares = std::move(spares), listenIP = std::move(listenIP),
               domains = std::move(domains)] {
    signals->wait();
    writeStdout(kCleanupNotice);
    // Held until the process ends: an add under way finishes first, and nothing can
    // end the process in the middle of this rewrite.
    hostsFileLock().lock();
    spares->release();
    if (MaybeError error = updateHostsFile(listenIP, domains, true)) coloredPrintln(kRed, kHostsCleanupFailed, *error);
    exitNow(0);
  }).detach();
}

}  // namespace mosquen
