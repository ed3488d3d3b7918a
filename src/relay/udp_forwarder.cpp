#include "relay/udp_forwarder.h"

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
  bytes.assign(kBatchDatagrams * kDatagramBufferBytes, 0);
  slots.resize(kBatchDatagrams);
  for (std::size_t i = 0; i < kBatchDatagrams; ++i)
    slots[i].buffer = asio::buffer(bytes.data() + i * kDatagramBufferBytes, kDatagramBufferBytes);
}

asio::ip::udp::endpoint localEndpoint(const asio::ip::udp::socket& socket) {
  asio::error_code ec;
  return socket.local_endpoint(ec);
}

asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

}  // namespace

struct UdpForwarder::Link {
  Link(UdpForwarder& forwarder, const asio::ip::udp::endpoint& client)
      : upstream(forwarder.clientConn_.get_executor(), forwarder.serverAddr_, forwarder.system_,
                 forwarder.linkAddresses_, forwarder.meter_, forwarder.output_,
                 [&forwarder, this] { forwarder.takeReplies(*this); }),
        client(client) {}

  UdpLink upstream;
  const asio::ip::udp::endpoint client;
  std::vector<OutgoingDatagram> batch;  // this client's datagrams of the current batch
};

UdpForwarder::UdpForwarder(asio::ip::udp::socket& clientConn, asio::ip::udp::endpoint serverAddr,
                           ThroughputMeter& meter, RelayOutput& output, LinkSystem system)
    : clientConn_(clientConn),
      listener_(localEndpoint(clientConn)),
      serverAddr_(serverAddr),
      serverMapped_(asMappedV6(serverAddr)),
      meter_(meter),
      output_(output),
      system_(std::move(system)),
      linkAddresses_(listener_.address().is_v6()) {
  makeSlots(fromClients_, clientSlots_);
  makeSlots(fromServer_, replySlots_);
  replyLinks_.resize(kBatchDatagrams);
  linksWithDatagrams_.reserve(kBatchDatagrams);
  outgoing_.reserve(kBatchDatagrams);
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
  const BatchOutcome got = receiveFromClients(clientConn_, clientSlots_);
  for (std::size_t i = 0; i < got.count; ++i) {
    const DatagramSlot& slot = clientSlots_[i];
    if (isNoClient(slot.sender)) continue;
    Link* link = findLink(slot.sender);
    if (!link) continue;
    if (link->batch.empty()) linksWithDatagrams_.push_back(link);
    link->batch.push_back({asio::buffer(slot.buffer.data(), slot.size), serverAddr_});
  }
  for (Link* link : linksWithDatagrams_) {
    link->upstream.send(link->batch);
    link->batch.clear();
  }
  linksWithDatagrams_.clear();

  if (got.count == clientSlots_.size()) {
    // More may be waiting; let the replies of this pass in before taking them.
    asio::post(clientConn_.get_executor(), [this] { takeFromClients(); });
  } else if (got.ec == asio::error::would_block) {
    waitForClients();
  } else if (onEnd_) {
    onEnd_();
  }
}

// The server is never a client: its replies would go back to it, and its answers to them
// come back here, for ever. Nor is one of the relay's own links, which sends here when the
// server's address is the listening socket's own: each datagram would open another link, up
// the chain without end.
bool UdpForwarder::isNoClient(const asio::ip::udp::endpoint& sender) const {
  return sender == serverAddr_ || sender == serverMapped_ || linkAddresses_.contains(sender);
}

// Nor is the listening socket itself: the replies to it would come back to it, and go up
// again, for ever. Asked only for a sender without a link, so it costs the working road
// nothing.
bool UdpForwarder::isListenerItself(const asio::ip::udp::endpoint& sender) const {
  if (sender.port() != listener_.port()) return false;
  if (!listener_.address().is_unspecified()) return unmapped(sender.address()) == unmapped(listener_.address());
  // Bound to every address: any of the machine's addresses at its port.
  return system_.isLocalAddress(clientConn_.get_executor(), unmapped(sender.address()));
}

UdpForwarder::Link* UdpForwarder::findLink(const asio::ip::udp::endpoint& client) {
  if (const auto it = targets_.find(client); it != targets_.end()) return it->second.get();
  if (isListenerItself(client)) return nullptr;
  auto link = std::make_unique<Link>(*this, client);
  if (MaybeError error = link->upstream.open()) {
    // No entry stays: the client's next datagram tries again.
    output_.failure(kConnectFailed, *error);
    return nullptr;
  }
  link->batch.reserve(kBatchDatagrams);
  return targets_.emplace(client, std::move(link)).first->second.get();
}

void UdpForwarder::takeReplies(Link& link) {
  for (;;) {
    if (replyCount_ == replySlots_.size()) flushReplies();
    const std::size_t room = replySlots_.size() - replyCount_;
    const std::size_t got = link.upstream.receive(std::span<DatagramSlot>(replySlots_.data() + replyCount_, room));
    for (std::size_t i = 0; i < got; ++i) replyLinks_[replyCount_++] = &link;
    if (got < room) break;
  }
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
  sendDatagrams(clientConn_, outgoing_, sendBatch,
                [this](const asio::ip::udp::endpoint& to, std::size_t size, const asio::error_code& ec) {
                  if (ec) output_.failure(kForwardToClientFailed, errorFrom("write udp " + endpointText(to), ec));
                  meter_.addDown(static_cast<std::int64_t>(size));
                });
}

}  // namespace mosquen
