#include "platform/link_errors.h"

#include <winsock2.h>

#include <asio/error.hpp>

namespace mosquen {

// The send errors of Winsock's documentation that mean no way to the server: its list for
// sendto and WSASendTo, and "host is down" from the list of all Winsock errors.
bool isPathError(const asio::error_code& ec) {
  if (ec.category() != asio::system_category()) return false;
  switch (ec.value()) {
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEADDRNOTAVAIL:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
      return true;
    default:
      return false;
  }
}

bool isAddressNotAvailable(const asio::error_code& ec) {
  return ec.category() == asio::system_category() && ec.value() == WSAEADDRNOTAVAIL;
}

}  // namespace mosquen
