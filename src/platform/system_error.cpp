#include "platform/system_error.h"

namespace mosquen {

Error fileError(std::string_view op, std::string_view path, int code) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(systemReason(code));
  return Error{std::move(text)};
}

}  // namespace mosquen
