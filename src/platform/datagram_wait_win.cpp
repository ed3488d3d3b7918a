#include "platform/datagram_wait.h"

namespace mosquen {

// A readiness wait, which Asio serves on Windows from a select() thread of its own. An
// overlapped receive that only peeks would be served by the completion port instead, but
// under Wine 8 a connected socket that an ICMP report reached is marked aborted by Wine's
// server and never watched again: an overlapped receive then completes only if a datagram
// is queued when it starts, so a server that was down for a moment would leave its links
// deaf. (Readiness waits for such sockets alone start the select() thread all the same.)
void asyncWaitForDatagram(asio::ip::udp::socket& socket, DatagramWaitHandler handler) {
  socket.async_wait(asio::socket_base::wait_read, std::move(handler));
}

}  // namespace mosquen
