#include "relay/handle_udp.h"

#include <algorithm>

#include <asio/io_context.hpp>

#include "relay/socket_error.h"
#include "relay/udp_address.h"
#include "relay/udp_sockets.h"

namespace mosquen {

namespace {

// Datagrams taken from the listening socket in one go before the loop lets the replies in.
constexpr int kClientBatch = 64;

// Receives go into the datagram buffer followed by a shared spill area that is never read,
// large enough for any UDP datagram. So no receive is ever truncated by the socket layer
// (whose reports of it differ: Windows gives an error, Wine can complete the receive
// twice), and a datagram longer than the buffer is cut to it here, alike everywhere.
constexpr std::size_t kSpillBytes = 65536;

void cutToBuffer(asio::error_code& ec, std::size_t& size) {
  if (ec == asio::error::message_size) ec.clear();
  size = std::min(size, kDatagramBufferBytes);
}

}  // namespace

struct UdpForwarder::Link {
  explicit Link(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& client)
      : socket(executor), client(client) {}

  asio::ip::udp::socket socket;
  const asio::ip::udp::endpoint client;
  std::uint64_t awaited = 0;  // datagrams sent upstream whose receive has not happened yet
  bool receiving = false;
  asio::ip::udp::endpoint sender;
  std::array<unsigned char, kDatagramBufferBytes> reply{};
};

UdpForwarder::UdpForwarder(asio::ip::udp::socket& clientConn, asio::ip::udp::endpoint serverAddr,
                           ThroughputMeter& meter, RelayOutput& output)
    : clientConn_(clientConn), serverAddr_(serverAddr), meter_(meter), output_(output), spill_(kSpillBytes) {}

std::array<asio::mutable_buffer, 2> UdpForwarder::withSpill(unsigned char* data) {
  return {asio::buffer(data, kDatagramBufferBytes), asio::buffer(spill_)};
}

UdpForwarder::~UdpForwarder() = default;

void UdpForwarder::start(std::function<void()> onEnd) {
  onEnd_ = std::move(onEnd);
  receiveFromClients();
}

void UdpForwarder::receiveFromClients() {
  clientConn_.async_receive_from(withSpill(buf_.data()), from_, [this](asio::error_code ec, std::size_t size) {
    for (int taken = 1;; ++taken) {
      if (!takeClientDatagram(ec, size)) return;
      if (taken == kClientBatch) break;
      // More may be waiting: take them without another trip through the loop.
      size = clientConn_.receive_from(withSpill(buf_.data()), from_, 0, ec);
      if (ec == asio::error::would_block) break;
    }
    receiveFromClients();
  });
}

bool UdpForwarder::takeClientDatagram(asio::error_code ec, std::size_t size) {
  cutToBuffer(ec, size);
  // A game client that closed its port makes no receive fail.
  if (isIcmpReport(ec)) return true;
  if (ec) {
    if (onEnd_) onEnd_();
    return false;
  }
  Link* link = findLink(from_);
  if (!link) return true;
  sendDatagram(link->socket, asio::buffer(buf_.data(), size), serverAddr_,
               [this, link, size](const asio::error_code& sent) { sentUpstream(*link, sent, size); });
  return true;
}

UdpForwarder::Link* UdpForwarder::findLink(const asio::ip::udp::endpoint& client) {
  if (const auto it = targets_.find(client); it != targets_.end()) return it->second.get();
  auto link = std::make_unique<Link>(clientConn_.get_executor(), client);
  if (MaybeError error = openLinkSocket(link->socket, serverAddr_)) {
    // No entry stays: the client's next datagram tries again.
    output_.failure(kConnectFailed, *error);
    return nullptr;
  }
  return targets_.emplace(client, std::move(link)).first->second.get();
}

void UdpForwarder::sentUpstream(Link& link, const asio::error_code& ec, std::size_t size) {
  if (ec) {
    output_.failure(kForwardToServerFailed, errorFrom("write udp " + endpointText(serverAddr_), ec));
    return;
  }
  meter_.addUp(static_cast<std::int64_t>(size));
  ++link.awaited;
  if (!link.receiving) receiveFromServer(link);
}

void UdpForwarder::receiveFromServer(Link& link) {
  link.receiving = true;
  link.socket.async_receive_from(withSpill(link.reply.data()), link.sender,
                                 [this, &link](const asio::error_code& ec, std::size_t size) {
                                   link.receiving = false;
                                   takeReply(link, ec, size);
                                 });
}

void UdpForwarder::takeReply(Link& link, asio::error_code ec, std::size_t size) {
  if (ec == asio::error::operation_aborted) return;  // the link is being closed
  cutToBuffer(ec, size);
  // An ICMP report, or a datagram from anyone but the server, is no reply.
  if (isIcmpReport(ec) || (!ec && link.sender != serverAddr_)) {
    receiveFromServer(link);
    return;
  }
  --link.awaited;
  if (ec) {
    output_.failure(kReceiveFromServerFailed, errorFrom("read udp " + endpointText(serverAddr_), ec));
  } else {
    // Sent at once or from a copy, so the reply buffer is free for the next receive.
    sendDatagram(clientConn_, asio::buffer(link.reply.data(), size), link.client,
                 [this, &link, size](const asio::error_code& sent) {
                   if (sent)
                     output_.failure(kForwardToClientFailed, errorFrom("write udp " + endpointText(link.client), sent));
                   meter_.addDown(static_cast<std::int64_t>(size));
                 });
  }
  if (link.awaited > 0) receiveFromServer(link);
}

void handleUDP(asio::ip::udp::socket& clientConn, const asio::ip::udp::endpoint& serverAddr, RelayOutput& output) {
  ThroughputMeter meter(output);
  SpeedSamplers samplers(meter);
  // The relay's sockets are always made on an io_context.
  auto& context = static_cast<asio::io_context&>(clientConn.get_executor().context());
  UdpForwarder forwarder(clientConn, serverAddr, meter, output);
  forwarder.start([&context] { context.stop(); });
  context.run();
}

}  // namespace mosquen
