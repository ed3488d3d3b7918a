#include "platform/whole_file.h"

namespace mosquen {

MaybeError replaceWholeFile(const std::string& path, std::string_view content) {
  return replaceWholeFileExpecting(path, content, nullptr).error;
}

ReplaceResult replaceWholeFileIfUnchanged(const std::string& path, std::string_view expected,
                                          std::string_view content, const Deadline& deadline,
                                          const std::function<void()>& beforeCheck) {
  const ReplaceExpectation expect{expected, beforeCheck, deadline};
  return replaceWholeFileExpecting(path, content, &expect);
}

}  // namespace mosquen
