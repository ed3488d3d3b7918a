#include "hosts/update_hosts_file.h"

#include <chrono>

#include "hosts/rewrite_hosts.h"
#include "platform/system.h"
#include "platform/whole_file.h"
#include "platform/writer_lock.h"

namespace mosquen {

namespace {

using namespace std::chrono_literals;

// How long a call waits for another run's rewrite before it goes on without the lock. A
// rewrite takes milliseconds; a run that holds the lock longer is stuck, and waiting on it
// for ever would stop this run. The removal is the exit clean-up, which Windows gives
// about 5 s once the console window is closed, with up to 2 s of it for retries against
// another program's handle (whole_file.h): it waits less.
constexpr std::chrono::milliseconds kAddLockWait = 10s;
constexpr std::chrono::milliseconds kRemovalLockWait = 2s;

// How many times the text is made and written in all while the file keeps changing under
// the call. A file that changes again and again within milliseconds is being rewritten by
// another program right now: the call then reports it rather than write over a change it
// has not read (which would lose it without a word), and the caller's red line says so.
constexpr int kAttempts = 4;

}  // namespace

MaybeError updateHostsFile(const std::string& listenIP, const std::vector<std::string>& domains, bool remove) {
  return updateHostsFileAt(hostsPath(), listenIP, domains, remove);
}

MaybeError updateHostsFileAt(const std::string& path, const std::string& listenIP,
                             const std::vector<std::string>& domains, bool remove,
                             const std::function<void()>& beforeReplace) {
  const WriterLock lock(path, remove ? kRemovalLockWait : kAddLockWait);
  for (int attempt = 1;; ++attempt) {
    const FileRead old = readWholeFile(path);
    if (old.error) return old.error;
    // Text the rewrite would damage is left as it is, and the read reports why.
    if (const auto why = notRewritable(old.content)) return stepError("read", path, *why);
    const ReplaceResult result = replaceWholeFileIfUnchanged(
        path, old.content, rewriteHosts(old.content, listenIP, domains, remove), beforeReplace);
    if (!result.changed) return result.error;
    if (attempt == kAttempts) return stepError("write", path, "changed by another program while being rewritten");
  }
}

}  // namespace mosquen
