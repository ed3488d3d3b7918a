#include "platform/datagram_wait.h"

namespace mosquen {

// A readiness wait, which Asio serves on Windows from a select() thread of its own. An
// overlapped receive that only peeks would be served by the completion port instead, but
// under Wine 8 such a receive pending on a connected socket never completes once an ICMP
// report has reached the socket, so a server that was down for a moment would leave its
// links deaf.
void asyncWaitForDatagram(asio::ip::udp::socket& socket, DatagramWaitHandler handler) {
  socket.async_wait(asio::socket_base::wait_read, std::move(handler));
}

}  // namespace mosquen
