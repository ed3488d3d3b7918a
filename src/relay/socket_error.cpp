#include "relay/socket_error.h"

#include <asio/error.hpp>

#include "platform/system.h"

namespace mosquen {

Error errorFrom(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return Error{systemReason(ec.value())};
  return Error{ec.message()};
}

Error errorFrom(std::string_view context, const asio::error_code& ec) {
  Error error = errorFrom(ec);
  error.text.insert(0, std::string(context) + ": ");
  return error;
}

}  // namespace mosquen
