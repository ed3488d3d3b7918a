// Opening the relay's UDP sockets and sending on them without ever blocking.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <asio/ip/udp.hpp>

#include "base/error.h"
#include "platform/link_errors.h"
#include "platform/udp_batch.h"
#include "relay/socket_error.h"
#include "relay/udp_address.h"

namespace mosquen {

// The listening socket's buffers in each direction, so that bursts are not dropped.
inline constexpr int kSocketBufferBytes = 4 << 20;

// A link's buffers, within the system's usual ceiling: a link holds the replies to one
// client, and there is a link for every client.
inline constexpr int kLinkBufferBytes = 1 << 20;

// Opens `socket` bound to `address`, non-blocking. An empty host binds every local address:
// one dual-stack IPv6 socket, or IPv4 alone where that cannot be had.
MaybeError openListeningSocket(asio::ip::udp::socket& socket, const UdpAddress& address);

// Opens a non-blocking socket connected to `server`, on an address and port the system
// picks, or on `localPort` when it is not 0. The system drops datagrams from anyone else
// before they are queued. An ICMP report for the server's port may show up as an error of
// a later send or receive (isIcmpReport), which carries no datagram.
MaybeError openLinkSocket(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& server,
                          unsigned short localPort = 0);

// Whether `address` is one of the machine's: a bind to it, at a port the system picks,
// tells. Only a refusal of the address itself says no.
bool isLocalAddress(const asio::any_io_executor& executor, const asio::ip::address& address);

// Receives like receiveBatch, except that ICMP reports met on the way are used up: a game
// client that closed its port makes no receive on the listening socket fail (Windows
// without SIO_UDP_CONNRESET, as under Wine, reports them there).
BatchOutcome receiveFromClients(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots);

// How often a send is tried while it meets ICMP reports of earlier sends.
inline constexpr int kSendAttempts = 4;

// Whether a send that ended with `ec` goes again. An ICMP report of an earlier send is no
// failure of this one: it is used up, and so is one of the send's `attemptsLeft`.
inline bool sendsAgainAfter(const asio::error_code& ec, int& attemptsLeft) {
  return isIcmpReport(ec) && --attemptsLeft > 0;
}

namespace detail {

template <typename Done>
void sendFromCopy(asio::ip::udp::socket& socket, std::shared_ptr<const std::vector<unsigned char>> copy,
                  const asio::ip::udp::endpoint& to, int attempts, Done done) {
  const asio::const_buffer bytes = asio::buffer(*copy);
  socket.async_send_to(bytes, to,
                       [&socket, copy = std::move(copy), to, attempts, done = std::move(done)](
                           const asio::error_code& ec, std::size_t) mutable {
                         // Cancelled on an open socket: by its owner, which put a fresh
                         // socket in its place (UdpLink); the datagram goes on that one.
                         if (ec == asio::error::operation_aborted && socket.is_open()) {
                           sendFromCopy(socket, std::move(copy), to, attempts, std::move(done));
                           return;
                         }
                         if (sendsAgainAfter(ec, attempts)) {
                           sendFromCopy(socket, std::move(copy), to, attempts, std::move(done));
                           return;
                         }
                         done(ec);
                       });
}

}  // namespace detail

// The batch call sendDatagrams makes; a parameter so that a link's sends can be made to
// fail in tests as they fail on a network that changed.
using BatchSend = BatchOutcome (*)(asio::ip::udp::socket&, std::span<const OutgoingDatagram>);

// Sends `datagrams` in order with `send`, as many as possible with one system call, the
// rest from copies once the socket has room. An ICMP report of an earlier send met on the
// way is no failure of these: it is used up by the attempt and the datagram goes again.
// `done(to, size, ec)` gets each one's outcome, inline or later on the socket's context;
// `datagrams` is needed only until this returns. True when the sends met an ICMP report on
// the way.
template <typename Done>
bool sendDatagrams(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams, BatchSend send,
                   Done done) {
  std::size_t next = 0;
  int attempts = kSendAttempts;
  bool metIcmpReport = false;
  while (next < datagrams.size()) {
    const BatchOutcome sent = send(socket, datagrams.subspan(next));
    for (std::size_t i = next; i < next + sent.count; ++i)
      done(datagrams[i].to, datagrams[i].data.size(), asio::error_code());
    next += sent.count;
    if (next == datagrams.size()) break;
    if (sent.count > 0) attempts = kSendAttempts;
    metIcmpReport = metIcmpReport || isIcmpReport(sent.ec);
    if (sendsAgainAfter(sent.ec, attempts)) continue;
    if (sent.ec == asio::error::would_block) {
      for (; next < datagrams.size(); ++next) {
        const auto* bytes = static_cast<const unsigned char*>(datagrams[next].data.data());
        detail::sendFromCopy(socket,
                             std::make_shared<const std::vector<unsigned char>>(bytes, bytes + datagrams[next].data.size()),
                             datagrams[next].to, kSendAttempts,
                             [done, to = datagrams[next].to, size = datagrams[next].data.size()](
                                 const asio::error_code& ec) mutable { done(to, size, ec); });
      }
      break;
    }
    done(datagrams[next].to, datagrams[next].data.size(), sent.ec);
    ++next;
    attempts = kSendAttempts;
  }
  return metIcmpReport;
}

}  // namespace mosquen
