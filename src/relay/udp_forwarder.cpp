#include "relay/udp_forwarder.h"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>

#include "platform/datagram_wait.h"
#include "relay/socket_error.h"
#include "relay/udp_address.h"
#include "relay/udp_sockets.h"

namespace mosquen {

namespace {

// Slots of kDatagramBufferBytes each over one buffer, touched now so that the relay's
// memory does not grow with its first bursts.
void makeSlots(std::vector<unsigned char>& bytes, std::vector<DatagramSlot>& slots) {
  bytes.assign(kRelayBatch * kDatagramBufferBytes, 0);
  slots.resize(kRelayBatch);
  for (std::size_t i = 0; i < kRelayBatch; ++i)
    slots[i].buffer = asio::buffer(bytes.data() + i * kDatagramBufferBytes, kDatagramBufferBytes);
}

// `sender` as a dual-stack listening socket sees it.
asio::ip::udp::endpoint asMappedV6(const asio::ip::udp::endpoint& sender) {
  if (!sender.address().is_v4()) return sender;
  return {asio::ip::make_address_v6(asio::ip::v4_mapped, sender.address().to_v4()), sender.port()};
}

}  // namespace

struct UdpForwarder::Link {
  explicit Link(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& client)
      : socket(executor), client(client) {}

  asio::ip::udp::socket socket;
  const asio::ip::udp::endpoint client;
  std::uint64_t awaited = 0;  // datagrams sent upstream whose receive has not happened yet
  bool waiting = false;
  bool metIcmpReport = false;  // its socket met an ICMP report (see waitsOutliveIcmpReports)
  std::uint64_t generation = 0;  // of its socket: a wait on an earlier one ends unheard
  std::vector<OutgoingDatagram> upstream;  // this client's datagrams of the current batch
};

UdpForwarder::UdpForwarder(asio::ip::udp::socket& clientConn, asio::ip::udp::endpoint serverAddr,
                           ThroughputMeter& meter, RelayOutput& output)
    : clientConn_(clientConn),
      serverAddr_(serverAddr),
      serverMapped_(asMappedV6(serverAddr)),
      meter_(meter),
      output_(output) {
  makeSlots(fromClients_, clientSlots_);
  makeSlots(fromServer_, replySlots_);
  replyLinks_.resize(kRelayBatch);
  linksWithDatagrams_.reserve(kRelayBatch);
  outgoing_.reserve(kRelayBatch);
}

UdpForwarder::~UdpForwarder() = default;

void UdpForwarder::start(std::function<void()> onEnd) {
  onEnd_ = std::move(onEnd);
  waitForClients();
}

// A wait first, then the receives: a receive armed in advance would cost a call that
// finds nothing each time.
void UdpForwarder::waitForClients() {
  asyncWaitForDatagram(clientConn_, [this](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    takeFromClients();
  });
}

void UdpForwarder::takeFromClients() {
  const BatchOutcome got = receiveBatch(clientConn_, clientSlots_);
  for (std::size_t i = 0; i < got.count; ++i) {
    const DatagramSlot& slot = clientSlots_[i];
    // The server is never a client: its replies would go back to it, and its answers to
    // them come back here, for ever. Nor is one of the relay's own links, which sends here
    // when the server's address is the listening socket's own: each datagram would open
    // another link, up the chain without end.
    if (slot.sender == serverAddr_ || slot.sender == serverMapped_ || linkAddresses_.contains(slot.sender)) continue;
    Link* link = findLink(slot.sender);
    if (!link) continue;
    if (link->upstream.empty()) linksWithDatagrams_.push_back(link);
    link->upstream.push_back({asio::buffer(slot.buffer.data(), slot.size), serverAddr_});
  }
  for (Link* link : linksWithDatagrams_) sendUpstream(*link);
  linksWithDatagrams_.clear();

  if (got.count == clientSlots_.size()) {
    // More may be waiting; let the replies of this pass in before taking them.
    asio::post(clientConn_.get_executor(), [this] { takeFromClients(); });
  } else if (got.ec == asio::error::would_block) {
    waitForClients();
  } else if (isIcmpReport(got.ec)) {
    // A game client that closed its port makes no receive fail.
    asio::post(clientConn_.get_executor(), [this] { takeFromClients(); });
  } else if (onEnd_) {
    onEnd_();
  }
}

UdpForwarder::Link* UdpForwarder::findLink(const asio::ip::udp::endpoint& client) {
  if (const auto it = targets_.find(client); it != targets_.end()) return it->second.get();
  auto link = std::make_unique<Link>(clientConn_.get_executor(), client);
  if (MaybeError error = openLinkSocket(link->socket, serverAddr_)) {
    // No entry stays: the client's next datagram tries again.
    output_.failure(kConnectFailed, *error);
    return nullptr;
  }
  link->upstream.reserve(kRelayBatch);
  linkAddresses_.insert(linkAddress(*link));
  return targets_.emplace(client, std::move(link)).first->second.get();
}

asio::ip::udp::endpoint UdpForwarder::linkAddress(const Link& link) const {
  asio::error_code ec;
  const asio::ip::udp::endpoint local = link.socket.local_endpoint(ec);
  // A dual-stack listening socket sees an IPv4 sender as an IPv4-mapped IPv6 one.
  if (clientConn_.local_endpoint(ec).address().is_v6()) return asMappedV6(local);
  return local;
}

// The link's socket met an ICMP report, on a send, a wait or a receive: every such report
// comes here. Where waits outlive reports nothing more is to be done; elsewhere (Wine) a
// wait armed on it may never end, so it is given up, and what is queued is taken before
// the link goes on with a fresh socket (takeReplies, renewLinkSocket).
void UdpForwarder::icmpReportMet(Link& link) {
  link.metIcmpReport = true;
  if (waitsOutliveIcmpReports() || !link.waiting) return;
  link.waiting = false;
  ++link.generation;
  takeReplies(link, false);
}

void UdpForwarder::sendUpstream(Link& link) {
  if (!link.socket.is_open()) {
    // Its renewal found no socket: this datagram tries again, as a new client's does.
    if (MaybeError error = openLinkSocket(link.socket, serverAddr_)) {
      output_.failure(kConnectFailed, *error);
      link.upstream.clear();
      return;
    }
    linkAddresses_.insert(linkAddress(link));
  }
  if (link.waiting && waitsHaveStopped(link.socket)) icmpReportMet(link);
  const bool metIcmpReport = sendDatagrams(link.socket, link.upstream,
                [this, &link](const asio::ip::udp::endpoint&, std::size_t size, const asio::error_code& ec) {
                  if (ec) {
                    output_.failure(kForwardToServerFailed, errorFrom("write udp " + endpointText(serverAddr_), ec));
                    return;
                  }
                  meter_.addUp(static_cast<std::int64_t>(size));
                  ++link.awaited;
                  if (!link.waiting) waitForServer(link);
                });
  link.upstream.clear();
  if (metIcmpReport) icmpReportMet(link);
}

void UdpForwarder::waitForServer(Link& link) {
  link.waiting = true;
  if (link.metIcmpReport && !waitsOutliveIcmpReports()) {
    // No wait on this socket would end: what is queued first, then a fresh socket.
    asio::post(link.socket.get_executor(), [this, &link] {
      link.waiting = false;
      takeReplies(link, false);
    });
    return;
  }
  asyncWaitForDatagram(link.socket, [this, &link, generation = link.generation](const asio::error_code& ec) {
    // Aborted: the link is being closed, or its socket renewed.
    if (ec == asio::error::operation_aborted || generation != link.generation) return;
    link.waiting = false;
    if (isIcmpReport(ec)) icmpReportMet(link);
    takeReplies(link, true);
  });
}

void UdpForwarder::takeReplies(Link& link, bool afterWait) {
  bool first = true;
  while (link.awaited > 0) {
    if (replyCount_ == replySlots_.size()) flushReplies();
    // Never more than the link awaits: a further datagram stays in the socket for the
    // client's next one.
    const std::size_t room = std::min<std::uint64_t>(link.awaited, replySlots_.size() - replyCount_);
    const std::span<DatagramSlot> slots(replySlots_.data() + replyCount_, room);
    const BatchOutcome got = receiveBatch(link.socket, slots);
    for (std::size_t i = 0; i < got.count; ++i) {
      // A datagram from anyone but the server is no reply: dropped, its slot used again.
      if (slots[i].sender != serverAddr_) continue;
      std::swap(replySlots_[replyCount_], slots[i]);
      replyLinks_[replyCount_++] = &link;
      --link.awaited;
    }
    if (got.count == room) continue;
    // A wait that ended with nothing to receive is how Wine hands over an ICMP report.
    if (afterWait && first && got.count == 0 && got.ec == asio::error::would_block) icmpReportMet(link);
    first = false;
    if (got.ec == asio::error::would_block) break;
    if (isIcmpReport(got.ec)) {
      icmpReportMet(link);
      continue;  // no datagram, and no error either
    }
    // A failed receive uses up the receive of one datagram.
    --link.awaited;
    output_.failure(kReceiveFromServerFailed, errorFrom("read udp " + endpointText(serverAddr_), got.ec));
  }
  if (link.metIcmpReport && !waitsOutliveIcmpReports()) {
    // Nothing is queued that the link awaits; a datagram queued beyond that goes with the
    // old socket.
    if (link.awaited > 0) renewLinkSocket(link);
  } else {
    link.metIcmpReport = false;
  }
  if (link.awaited > 0) waitForServer(link);
  // At once rather than after the other ready handlers: an extra trip through the loop
  // for that costs a lone reply more than the shared call saves under load.
  if (replyCount_ > 0) flushReplies();
}

// The same local port, so that the server sees the client at the same address. While that
// port is still taken (Windows holds it until the closed socket's receive is cancelled), a
// port the system picks: the server then sees the client at a new port, as after a NAT
// rebinding, but the link never stays without a socket. Where none can be had at all, the
// client's next datagram tries again (sendUpstream).
void UdpForwarder::renewLinkSocket(Link& link) {
  link.metIcmpReport = false;
  ++link.generation;
  asio::error_code ec;
  const asio::ip::udp::endpoint local = link.socket.local_endpoint(ec);
  linkAddresses_.erase(linkAddress(link));
  // Sends from copies under way end aborted, and go again on the fresh socket.
  link.socket.close(ec);
  MaybeError error = openLinkSocket(link.socket, serverAddr_, local.port());
  if (error) error = openLinkSocket(link.socket, serverAddr_);
  if (error) return output_.failure(kConnectFailed, *error);
  linkAddresses_.insert(linkAddress(link));
}

void UdpForwarder::flushReplies() {
  outgoing_.clear();
  for (std::size_t i = 0; i < replyCount_; ++i)
    outgoing_.push_back({asio::buffer(replySlots_[i].buffer.data(), replySlots_[i].size), replyLinks_[i]->client});
  replyCount_ = 0;
  // Sent at once or from copies, so the slots are free again when this returns.
  sendDatagrams(clientConn_, outgoing_,
                [this](const asio::ip::udp::endpoint& to, std::size_t size, const asio::error_code& ec) {
                  if (ec) output_.failure(kForwardToClientFailed, errorFrom("write udp " + endpointText(to), ec));
                  meter_.addDown(static_cast<std::int64_t>(size));
                });
}

}  // namespace mosquen
