#include "platform/https_get.h"

namespace mosquen {

MaybeError httpsGet(const std::string&, const std::function<void(std::string_view)>&) {
  return Error{"not built yet"};
}

}  // namespace mosquen
