#include "flow/cleanup.h"

namespace mosquen {

std::mutex& hostsFileLock() {
  static std::mutex lock;
  return lock;
}

void startCleanup(std::string, std::vector<std::string>) {}

}  // namespace mosquen
