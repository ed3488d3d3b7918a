#include "platform/error.h"

#include <cstring>

namespace mosquen {

std::string systemReason(int code) { return std::strerror(code); }

Error fileError(std::string_view op, std::string_view path, int code) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(systemReason(code));
  return Error{std::move(text)};
}

}  // namespace mosquen
