#include "platform/system_error.h"

#include <cstring>

namespace mosquen {

std::string systemReason(int code) { return std::strerror(code); }

}  // namespace mosquen
