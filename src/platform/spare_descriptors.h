// Descriptors held back for a task that must still open files after the rest of the
// process has used up its limit (the exit clean-up after a flood of new clients).
#pragma once

#include <vector>

namespace mosquen {

class SpareDescriptors {
 public:
  // Holds `count` descriptors (fewer if the system refuses; nothing on Windows, whose
  // handles have no such small limit).
  explicit SpareDescriptors(int count);
  ~SpareDescriptors();
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

  // Gives them back to the system, for the caller's next opens.
  void release();
  int held() const { return static_cast<int>(held_.size()); }

 private:
  std::vector<int> held_;
};

}  // namespace mosquen
