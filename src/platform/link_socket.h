// A client link's socket: a UDP socket connected to the server, with the system's ICMP
// behaviour kept below the relay.
//
// An ICMP unreachable report for the server's port shows up on a connected socket as an
// error of a later send, receive or wait (isIcmpReport); it carries no datagram, and the
// link socket takes it as no error. Where waits outlive such a report (Linux, and Windows
// itself, whose reports the relay switches off) that is all. Where they do not (Wine, see
// waitsOutliveIcmpReports), a wait armed on the socket may never end: the link socket then
// ends that wait itself, lets what is queued be received without waiting, and once the
// socket is empty renews it at the same local port, which is watched again.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <asio/ip/udp.hpp>

#include "platform/datagram_wait.h"
#include "platform/udp_batch.h"
#include "base/error.h"

namespace mosquen {

// An ICMP unreachable report left on a UDP socket by an earlier send. It carries no
// datagram and says nothing about the operation that met it.
bool isIcmpReport(const asio::error_code& ec);

class LinkSocket {
 public:
  // Opens `socket` connected to the server, at the port of `previous` (the local address of
  // the socket it renews; port 0, as for a first opening: one the system picks).
  using Opener = std::function<MaybeError(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& previous)>;

  LinkSocket(const asio::any_io_executor& executor, Opener open);

  // A fresh socket at a port the system picks.
  MaybeError open() { return open_(socket_, {}); }
  bool isOpen() const { return socket_.is_open(); }
  // For sends; after a send that met an ICMP report, call endWaitOnIcmpReport.
  asio::ip::udp::socket& socket() { return socket_; }
  bool waiting() const { return waiting_; }

  // Calls `handler` on the socket's executor once a datagram may be queued: like
  // asyncWaitForDatagram, or at once where a report has stopped the socket's waits.
  void asyncWait(DatagramWaitHandler handler);

  // Before a send: a report that stopped the waits unseen (Wine) ends the wait now.
  void checkWaits();

  // The socket met an ICMP report outside a receive or a wait (on a send). A wait that it
  // stops ends now, its handler called before this returns.
  void endWaitOnIcmpReport();

  // Receives like receiveBatch, except that an ICMP report met on the way ends the call
  // with no error (fewer datagrams than asked and an empty `ec`: call again). Where waits
  // do not outlive reports, the socket is renewed once it is found empty after one: at the
  // same local port, so that the server sees the client at the same address, or while that
  // port is still taken (Windows holds it until the closed socket's receive is cancelled)
  // at one the system picks, so that the link never stays without a socket. Where none
  // can be had, the socket stays closed and `renewalError` says why.
  BatchOutcome receive(std::span<DatagramSlot> slots, MaybeError& renewalError);

 private:
  void renew(MaybeError& error);

  asio::ip::udp::socket socket_;
  Opener open_;
  DatagramWaitHandler pending_;  // the armed wait's handler
  bool waiting_ = false;
  bool metIcmpReport_ = false;  // waits on this socket may have stopped
  bool woke_ = false;           // a wait has just ended: the next receive should find something
  std::uint64_t generation_ = 0;  // of the socket: a wait on an earlier one ends unheard
};

}  // namespace mosquen
