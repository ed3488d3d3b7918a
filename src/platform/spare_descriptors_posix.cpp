#include "platform/spare_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace mosquen {

SpareDescriptors::SpareDescriptors(int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held_.push_back(fd);
  }
}

SpareDescriptors::~SpareDescriptors() { release(); }

void SpareDescriptors::release() {
  for (const int fd : held_) ::close(fd);
  held_.clear();
}

}  // namespace mosquen
