#include "support/wine.h"

namespace mosquen::test {

bool underWine() { return false; }

std::optional<std::string> linuxPath(const std::string& path) { return path; }

}  // namespace mosquen::test
