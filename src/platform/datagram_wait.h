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
// `afterIcmpReport`: the socket has met an ICMP report on a send, a receive or a wait, or
// a wait on it ended with nothing to receive (which is how Wine hands some reports over).
//
// Linux: a readiness wait of the event loop (epoll). Windows: an overlapped receive that
// only peeks, into an area shared by all waits, served by the I/O completion port like
// every other overlapped operation, so that no thread of Asio's own (its select() reactor)
// is started. After an ICMP report a readiness wait instead: under Wine 8 a socket that
// met one while connected completes no overlapped receive again (its server marks the
// socket aborted and stops watching it), and a wait armed before the report has to be
// cancelled (socket.cancel()) and armed anew. Windows itself reports none: the relay's sockets switch the
// reports off (ignoreIcmpErrors).
void asyncWaitForDatagram(asio::ip::udp::socket& socket, bool afterIcmpReport, DatagramWaitHandler handler);

}  // namespace mosquen
