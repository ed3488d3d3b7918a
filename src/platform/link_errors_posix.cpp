#include "platform/link_errors.h"

#include <cerrno>

#include <asio/error.hpp>

namespace mosquen {

bool isPathError(const asio::error_code& ec) {
  if (ec.category() != asio::system_category()) return false;
  switch (ec.value()) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case ENETDOWN:
      return true;
    default:
      return false;
  }
}

bool isAddressNotAvailable(const asio::error_code& ec) {
  return ec.category() == asio::system_category() && ec.value() == EADDRNOTAVAIL;
}

}  // namespace mosquen
