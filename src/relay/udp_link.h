// A client's link: a UDP socket connected to the server, and everything its life takes.
//
// The link opens its socket, sends the client's datagrams up it, waits for the server's
// replies and receives them, never more than it awaits (one receive per datagram sent),
// and renews the socket when the system leaves it unusable. Its owner sends, receives when
// told that replies may be waiting, and does nothing else: what the system does with ICMP
// reports and with a machine whose address changes stays in here.
//
// ICMP reports. A report for the server's port shows up on a connected socket as an error
// of a later send, receive or wait (isIcmpReport); it carries no datagram and is no error
// of the link. Where waits outlive it (Linux, and Windows itself, whose reports the relay
// switches off) that is all. Where they do not (Wine, see waitsOutliveIcmpReports) a wait
// armed on the socket may never end: the link then ends it itself, lets what is queued be
// received without waiting, and once the socket is empty renews it at the same local port
// (or, while that port is still taken, at one the system picks), which is watched again.
// Datagrams sent in between wait for the fresh socket, so that their replies come to it.
//
// A new address. A send that finds no way to the server (isPathError) makes the link ask
// whether its source address is still one of the machine's. Only if it is gone is the
// socket renewed: a new one connected to the same server, its source chosen anew. A network
// that is down and comes back with the same address keeps the socket and its port, which
// the server's session may depend on. A renewal that finds no socket keeps the old one and
// is tried again before a later datagram. At most one check or renewal per renewalInterval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include <asio/ip/udp.hpp>

#include "base/error.h"
#include "platform/udp_batch.h"
#include "console/relay_output.h"
#include "relay/throughput_meter.h"
#include "relay/udp_sockets.h"

namespace mosquen {

inline constexpr std::string_view kConnectFailed = "无法连接到服务器:";
inline constexpr std::string_view kForwardToServerFailed = "无法将数据转发到服务器:";
inline constexpr std::string_view kReceiveFromServerFailed = "无法从服务器接收数据:";

// What differs between systems, and the seams of the link's tests.
struct LinkSystem {
  // Whether waits on a socket that met an ICMP report still end when a datagram comes.
  bool waitsOutliveIcmpReports = true;
  // Whether a report has stopped the socket's waits without the link seeing it.
  std::function<bool(asio::ip::udp::socket&)> icmpReportStoppedWaits = [](asio::ip::udp::socket&) { return false; };
  // Whether an address is still one of the machine's (isLocalAddress).
  std::function<bool(const asio::any_io_executor&, const asio::ip::address&)> isLocalAddress = mosquen::isLocalAddress;
  // Opens a link's socket (openLinkSocket).
  std::function<MaybeError(asio::ip::udp::socket&, const asio::ip::udp::endpoint& server, unsigned short localPort)>
      open = [](asio::ip::udp::socket& s, const asio::ip::udp::endpoint& server, unsigned short localPort) {
        return openLinkSocket(s, server, localPort);
      };
  BatchSend send = sendBatch;
  // The least time between two checks of a link's source address after failed sends.
  std::chrono::steady_clock::duration renewalInterval = std::chrono::milliseconds(100);

  // This machine's: Linux, Windows, or Windows under Wine.
  static LinkSystem ofThisMachine();
};

// The addresses the relay's links send from, as the listening socket sees them (IPv4-mapped
// on a dual-stack one): datagrams from them are no clients'.
class LinkAddresses {
 public:
  explicit LinkAddresses(bool dualStackListener) : mapped_(dualStackListener) {}
  void add(const asio::ip::udp::endpoint& linkSource) { addresses_.insert(asSeen(linkSource)); }
  void remove(const asio::ip::udp::endpoint& linkSource) { addresses_.erase(asSeen(linkSource)); }
  bool contains(const asio::ip::udp::endpoint& sender) const { return addresses_.contains(sender); }

 private:
  asio::ip::udp::endpoint asSeen(const asio::ip::udp::endpoint& source) const;

  bool mapped_;
  std::unordered_set<asio::ip::udp::endpoint> addresses_;
};

// `endpoint` as a dual-stack socket sees it: an IPv4 address as an IPv4-mapped IPv6 one.
asio::ip::udp::endpoint asMappedV6(const asio::ip::udp::endpoint& endpoint);

class UdpLink {
 public:
  // `repliesWaiting` is called on the executor, never from inside a call to the link, when
  // replies may be waiting: the owner then calls receive.
  UdpLink(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& server, const LinkSystem& system,
          LinkAddresses& addresses, ThroughputMeter& meter, RelayOutput& output,
          std::function<void()> repliesWaiting);
  ~UdpLink();
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  // Opens the socket, at a port the system picks.
  MaybeError open();

  // Sends `datagrams` to the server; `datagrams` is needed only until this returns. Each
  // one sent is counted up and awaits a reply; each one that fails gets its red line.
  void send(std::span<const OutgoingDatagram> datagrams);

  // Receives the server's replies into `slots`, in order from the first, never more than
  // the link awaits; the count. Fewer than `slots` holds: none is left to take now.
  std::size_t receive(std::span<DatagramSlot> slots);

  // The local address the link sends from (empty while it has no socket).
  asio::ip::udp::endpoint source() const;

 private:
  void sendNow(std::span<const OutgoingDatagram> datagrams);
  void sendHeld();
  void wakeSoon();
  void sent(std::size_t bytes);
  void failedSend(const asio::error_code& ec);
  void keepWaiting();
  void wait();
  void endWaitNow();
  void repliesMayWait(std::uint64_t generation);
  bool reopen();
  void renewAtSamePort();
  bool mayTryAddressNow();
  void followAddress();
  void renewSource();

  asio::ip::udp::socket socket_;
  const asio::ip::udp::endpoint server_;
  const LinkSystem& system_;
  LinkAddresses& addresses_;
  ThroughputMeter& meter_;
  RelayOutput& output_;
  std::function<void()> repliesWaiting_;

  std::vector<std::vector<unsigned char>> held_;  // datagrams that wait for the renewal
  std::uint64_t awaited_ = 0;     // datagrams sent whose receive has not happened yet
  bool waiting_ = false;          // a wait, or its end, is under way
  bool metIcmpReport_ = false;    // waits on this socket may have stopped
  bool woke_ = false;             // a wait has just ended: the next receive should find something
  bool sending_ = false;          // inside send's batch
  bool pathErrorMet_ = false;     // a send of that batch found no way to the server
  std::uint64_t generation_ = 0;  // of the waits: an earlier one ends unheard
  bool sourceGone_ = false;        // the source address is gone and no new socket could be had
  std::optional<std::chrono::steady_clock::time_point> lastAddressTry_;
};

}  // namespace mosquen
