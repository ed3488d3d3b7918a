// The soft limit on this process's open files, lowered for a scope (POSIX only).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace mosquen::test {

// Lowers the soft limit so that `spare` more descriptors can be opened (0: none), counted
// from the lowest free one, and puts the limit back at the end of the scope.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(int spare) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    restore_ = true;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    ok_ = lowered.rlim_cur <= saved_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OpenFileLimit() {
    if (restore_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  // False when the limit could not be lowered.
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool restore_ = false;
  bool ok_ = false;
};

}  // namespace mosquen::test
