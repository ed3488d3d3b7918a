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
  Link(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& client, LinkSocket::Opener open)
      : socket(executor, std::move(open)), client(client) {}

  LinkSocket socket;
  const asio::ip::udp::endpoint client;
  std::uint64_t awaited = 0;  // datagrams sent upstream whose receive has not happened yet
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
  auto link = std::make_unique<Link>(clientConn_.get_executor(), client, linkOpener());
  if (MaybeError error = link->socket.open()) {
    // No entry stays: the client's next datagram tries again.
    output_.failure(kConnectFailed, *error);
    return nullptr;
  }
  link->upstream.reserve(kRelayBatch);
  return targets_.emplace(client, std::move(link)).first->second.get();
}

// Each opening of a link's socket keeps linkAddresses_ up to date.
LinkSocket::Opener UdpForwarder::linkOpener() {
  return [this](asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& previous) -> MaybeError {
    if (previous.port() != 0) linkAddresses_.erase(asSeenByListener(previous));
    if (MaybeError error = openLinkSocket(socket, serverAddr_, previous.port())) return error;
    asio::error_code ec;
    linkAddresses_.insert(asSeenByListener(socket.local_endpoint(ec)));
    return std::nullopt;
  };
}

asio::ip::udp::endpoint UdpForwarder::asSeenByListener(const asio::ip::udp::endpoint& sender) const {
  asio::error_code ec;
  // A dual-stack listening socket sees an IPv4 sender as an IPv4-mapped IPv6 one.
  if (clientConn_.local_endpoint(ec).address().is_v6()) return asMappedV6(sender);
  return sender;
}

void UdpForwarder::sendUpstream(Link& link) {
  if (!link.socket.isOpen()) {
    // Its renewal found no socket: this datagram tries again, as a new client's does.
    if (MaybeError error = link.socket.open()) {
      output_.failure(kConnectFailed, *error);
      link.upstream.clear();
      return;
    }
  }
  link.socket.checkWaits();
  const bool metIcmpReport = sendDatagrams(link.socket.socket(), link.upstream,
                [this, &link](const asio::ip::udp::endpoint&, std::size_t size, const asio::error_code& ec) {
                  if (ec) {
                    output_.failure(kForwardToServerFailed, errorFrom("write udp " + endpointText(serverAddr_), ec));
                    return;
                  }
                  meter_.addUp(static_cast<std::int64_t>(size));
                  ++link.awaited;
                  if (!link.socket.waiting()) waitForServer(link);
                });
  link.upstream.clear();
  if (metIcmpReport) link.socket.endWaitOnIcmpReport();
}

void UdpForwarder::waitForServer(Link& link) {
  link.socket.asyncWait([this, &link](const asio::error_code&) { takeReplies(link); });
}

void UdpForwarder::takeReplies(Link& link) {
  while (link.awaited > 0) {
    if (replyCount_ == replySlots_.size()) flushReplies();
    // Never more than the link awaits: a further datagram stays in the socket for the
    // client's next one.
    const std::size_t room = std::min<std::uint64_t>(link.awaited, replySlots_.size() - replyCount_);
    const std::span<DatagramSlot> slots(replySlots_.data() + replyCount_, room);
    MaybeError renewalError;
    const BatchOutcome got = link.socket.receive(slots, renewalError);
    if (renewalError) output_.failure(kConnectFailed, *renewalError);
    for (std::size_t i = 0; i < got.count; ++i) {
      // A datagram from anyone but the server is no reply: dropped, its slot used again.
      if (slots[i].sender != serverAddr_) continue;
      std::swap(replySlots_[replyCount_], slots[i]);
      replyLinks_[replyCount_++] = &link;
      --link.awaited;
    }
    if (got.count == room) continue;
    if (got.ec == asio::error::would_block) break;
    if (!got.ec) continue;  // an ICMP report: no datagram, and no error either
    // A failed receive uses up the receive of one datagram.
    --link.awaited;
    output_.failure(kReceiveFromServerFailed, errorFrom("read udp " + endpointText(serverAddr_), got.ec));
  }
  if (link.awaited > 0) waitForServer(link);
  // At once rather than after the other ready handlers: an extra trip through the loop
  // for that costs a lone reply more than the shared call saves under load.
  if (replyCount_ > 0) flushReplies();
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
