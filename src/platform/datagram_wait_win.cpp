#include "platform/datagram_wait.h"

#include <winsock2.h>

#include <cstddef>

namespace mosquen {

namespace {

// Where the peeking receives copy the datagram they find, all of them at once; it is never
// read. Large enough for any UDP datagram, so that no peek is ever truncated (Windows
// reports that as an error, and Wine can complete such a receive twice). Static, since a
// wait that closing its socket ended may complete after the socket's owner is gone.
unsigned char peekArea[65536];

}  // namespace

void asyncWaitForDatagram(asio::ip::udp::socket& socket, DatagramWaitHandler handler) {
  socket.async_receive(asio::buffer(peekArea), asio::socket_base::message_peek,
                       [handler = std::move(handler)](asio::error_code ec, std::size_t) {
                         // Wine ends the receive with the system's status of an ICMP
                         // report rather than its Winsock code.
                         if (ec.category() == asio::system_category() &&
                             (ec.value() == ERROR_CONNECTION_REFUSED || ec.value() == ERROR_PORT_UNREACHABLE))
                           ec = asio::error::connection_refused;
                         handler(ec);
                       });
}

bool waitsOutliveIcmpReports() { return false; }

// Wine keeps the report that stopped the waits as the socket's error; Windows itself
// reports none (ignoreIcmpErrors), so the call finds 0.
bool waitsHaveStopped(asio::ip::udp::socket& socket) {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
    return false;
  return error == WSAECONNREFUSED || error == WSAECONNRESET || error == WSAENETRESET;
}

}  // namespace mosquen
