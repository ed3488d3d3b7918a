#include "platform/socket_options.h"

#include <winsock2.h>
#include <mswsock.h>

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace mosquen {

namespace {

void switchOff(SOCKET s, DWORD code) {
  BOOL off = FALSE;
  DWORD returned = 0;
  // Failure (as under Wine) is ignored: the relay treats such reports as no error anyway.
  WSAIoctl(s, code, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

void ignoreIcmpErrors(asio::ip::udp::socket& socket) {
  switchOff(socket.native_handle(), SIO_UDP_CONNRESET);
  switchOff(socket.native_handle(), SIO_UDP_NETRESET);
}

void requestExclusivePort(asio::ip::udp::socket& socket) {
  const BOOL on = TRUE;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

void requestBufferSizes(asio::ip::udp::socket& socket, int bytes) {
  asio::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(bytes), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(bytes), ignored);
}

// Windows has no ceiling to pass.
void requestOrdinaryBufferSizes(asio::ip::udp::socket& socket, int bytes) { requestBufferSizes(socket, bytes); }

}  // namespace mosquen
