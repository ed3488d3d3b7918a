// Waiting for a datagram on a non-blocking UDP socket, so that the receives that follow
// (receiveBatch) find it at once. Linux: a readiness wait of the event loop (epoll).
#pragma once

#include <functional>

#include <asio/ip/udp.hpp>

namespace mosquen {

using DatagramWaitHandler = std::function<void(const asio::error_code&)>;

// Calls `handler` on the socket's executor once `socket` holds a datagram, leaving it
// queued, or has an error to report (such as an ICMP report, see isIcmpReport). The wait
// holds no datagram buffer of its own. Closing or cancelling the socket ends the wait with
// operation_aborted.
void asyncWaitForDatagram(asio::ip::udp::socket& socket, DatagramWaitHandler handler);

}  // namespace mosquen
