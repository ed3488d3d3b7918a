#include "platform/socket_options.h"

#include <sys/socket.h>

namespace mosquen {

// Unconnected UDP sockets never report ICMP errors here (IP_RECVERR is off by default);
// connected ones report them as ECONNREFUSED, which the relay takes as no error.
void ignoreIcmpErrors(asio::ip::udp::socket&) {}

// Without SO_REUSEADDR or SO_REUSEPORT, which the relay never sets, Linux refuses a second
// bind of a port that a socket holds on every address.
void requestExclusivePort(asio::ip::udp::socket&) {}

void requestBufferSizes(asio::ip::udp::socket& socket, int bytes) {
  const int fd = socket.native_handle();
  // The FORCE variants pass the system's ceiling (rmem_max) when we may; else the plain
  // ones get as much as the ceiling allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void requestOrdinaryBufferSizes(asio::ip::udp::socket& socket, int bytes) {
  const int fd = socket.native_handle();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

}  // namespace mosquen
