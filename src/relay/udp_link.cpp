#include "relay/udp_link.h"

#include <utility>

#include <asio/post.hpp>

#include "platform/datagram_wait.h"
#include "platform/link_errors.h"
#include "relay/socket_error.h"
#include "relay/udp_address.h"

namespace mosquen {

LinkSystem LinkSystem::ofThisMachine() {
  LinkSystem system;
  system.waitsOutliveIcmpReports = mosquen::waitsOutliveIcmpReports();
  system.icmpReportStoppedWaits = mosquen::icmpReportStoppedWaits;
  return system;
}

asio::ip::udp::endpoint asMappedV6(const asio::ip::udp::endpoint& endpoint) {
  if (!endpoint.address().is_v4()) return endpoint;
  return {asio::ip::make_address_v6(asio::ip::v4_mapped, endpoint.address().to_v4()), endpoint.port()};
}

asio::ip::udp::endpoint LinkAddresses::asSeen(const asio::ip::udp::endpoint& source) const {
  return mapped_ ? asMappedV6(source) : source;
}

UdpLink::UdpLink(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& server,
                 const LinkSystem& system, LinkAddresses& addresses, ThroughputMeter& meter, RelayOutput& output,
                 std::function<void()> repliesWaiting)
    : socket_(executor),
      server_(server),
      system_(system),
      addresses_(addresses),
      meter_(meter),
      output_(output),
      repliesWaiting_(std::move(repliesWaiting)) {}

UdpLink::~UdpLink() {
  if (socket_.is_open()) addresses_.remove(source());
}

MaybeError UdpLink::open() {
  if (MaybeError error = system_.open(socket_, server_, 0)) return error;
  addresses_.add(source());
  return std::nullopt;
}

asio::ip::udp::endpoint UdpLink::source() const {
  asio::error_code ec;
  return socket_.local_endpoint(ec);
}

void UdpLink::send(std::span<const OutgoingDatagram> datagrams) {
  if (!socket_.is_open() && !reopen()) return;
  if (sourceGone_ && mayTryAddressNow()) renewSource();
  // Under Wine a report that comes while a wait is armed ends neither the wait nor a send.
  if (waiting_ && !system_.waitsOutliveIcmpReports && system_.icmpReportStoppedWaits(socket_)) metIcmpReport_ = true;
  if (metIcmpReport_ && !system_.waitsOutliveIcmpReports) {
    // The socket is about to be renewed, once what is queued has been taken: these go on
    // the fresh one, so that their replies come to it.
    for (const OutgoingDatagram& d : datagrams) {
      const auto* bytes = static_cast<const unsigned char*>(d.data.data());
      held_.emplace_back(bytes, bytes + d.data.size());
    }
    wakeSoon();
    return;
  }
  sendNow(datagrams);
}

void UdpLink::sendNow(std::span<const OutgoingDatagram> datagrams) {
  sending_ = true;
  const bool metIcmpReport = sendDatagrams(socket_, datagrams, system_.send,
                                           [this](const asio::ip::udp::endpoint&, std::size_t size,
                                                  const asio::error_code& ec) {
                                             if (ec) {
                                               failedSend(ec);
                                             } else {
                                               sent(size);
                                             }
                                           });
  if (metIcmpReport) {
    metIcmpReport_ = true;
    if (!system_.waitsOutliveIcmpReports) endWaitNow();
  }
  sending_ = false;
  // After the batch, so that its remaining datagrams are not sent on a socket that is
  // being replaced under them.
  if (std::exchange(pathErrorMet_, false)) followAddress();
  keepWaiting();
}

void UdpLink::sent(std::size_t bytes) {
  meter_.addUp(static_cast<std::int64_t>(bytes));
  ++awaited_;
  keepWaiting();
}

// Called inline by send, or later for a datagram sent from a copy.
void UdpLink::failedSend(const asio::error_code& ec) {
  output_.failure(kForwardToServerFailed, errorFrom("write udp " + endpointText(server_), ec));
  if (!isPathError(ec)) return;
  if (sending_) {
    pathErrorMet_ = true;
  } else {
    followAddress();
  }
}

std::size_t UdpLink::receive(std::span<DatagramSlot> slots) {
  std::size_t kept = 0;
  while (awaited_ > 0 && kept < slots.size() && socket_.is_open()) {
    const std::size_t room = std::min<std::uint64_t>(awaited_, slots.size() - kept);
    const std::span<DatagramSlot> part = slots.subspan(kept, room);
    const BatchOutcome got = receiveBatch(socket_, part);
    for (std::size_t i = 0; i < got.count; ++i) {
      // A datagram from anyone but the server is no reply: dropped, its slot used again.
      if (part[i].sender != server_) continue;
      std::swap(slots[kept++], part[i]);
      --awaited_;
    }
    if (got.count == room) continue;
    // A wait that ended with nothing to receive is how Wine hands over an ICMP report.
    if (std::exchange(woke_, false) && got.count == 0 && got.ec == asio::error::would_block) metIcmpReport_ = true;
    if (isIcmpReport(got.ec)) {
      metIcmpReport_ = true;
      continue;
    }
    if (got.ec == asio::error::would_block) {
      if (metIcmpReport_ && !system_.waitsOutliveIcmpReports) renewAtSamePort();
      break;
    }
    // A failed receive uses up the receive of one datagram.
    --awaited_;
    output_.failure(kReceiveFromServerFailed, errorFrom("read udp " + endpointText(server_), got.ec));
  }
  keepWaiting();
  return kept;
}

void UdpLink::keepWaiting() {
  if (awaited_ > 0 && !waiting_ && socket_.is_open()) wait();
}

void UdpLink::wait() {
  waiting_ = true;
  if (metIcmpReport_ && !system_.waitsOutliveIcmpReports) {
    // No wait on this socket would end: what is queued is taken first, then the socket is
    // renewed (receive).
    asio::post(socket_.get_executor(), [this, generation = generation_] { repliesMayWait(generation); });
    return;
  }
  asyncWaitForDatagram(socket_, [this, generation = generation_](const asio::error_code& ec) {
    // Aborted: the socket is being closed, or renewed.
    if (ec == asio::error::operation_aborted) return;
    if (isIcmpReport(ec)) metIcmpReport_ = true;
    repliesMayWait(generation);
  });
}

// Gives up the armed wait, which may never end, and lets the owner take what is queued.
void UdpLink::endWaitNow() {
  if (waiting_) wakeSoon();
}

// The owner is told, soon and without a wait, that replies may be waiting.
void UdpLink::wakeSoon() {
  waiting_ = true;
  ++generation_;
  asio::post(socket_.get_executor(), [this, generation = generation_] { repliesMayWait(generation); });
}

void UdpLink::repliesMayWait(std::uint64_t generation) {
  if (generation != generation_) return;
  waiting_ = false;
  woke_ = true;
  repliesWaiting_();
  woke_ = false;
  // Nothing awaited, so nothing queued is wanted: the renewal need not wait for a receive.
  if (awaited_ == 0 && metIcmpReport_ && !system_.waitsOutliveIcmpReports && socket_.is_open()) renewAtSamePort();
  sendHeld();
  keepWaiting();
}

void UdpLink::sendHeld() {
  if (held_.empty()) return;
  std::vector<OutgoingDatagram> datagrams;
  datagrams.reserve(held_.size());
  for (const std::vector<unsigned char>& bytes : held_) datagrams.push_back({asio::buffer(bytes), server_});
  if (socket_.is_open() || reopen()) sendNow(datagrams);
  held_.clear();
}

// A link whose renewal found no socket: a datagram tries again, as a new client's does.
bool UdpLink::reopen() {
  if (MaybeError error = open()) {
    output_.failure(kConnectFailed, *error);
    return false;
  }
  return true;
}

// Where waits do not outlive ICMP reports, once the socket is empty after one.
void UdpLink::renewAtSamePort() {
  const asio::ip::udp::endpoint previous = source();
  metIcmpReport_ = false;
  ++generation_;
  waiting_ = false;
  addresses_.remove(previous);
  asio::error_code ignored;
  // Sends from copies under way end aborted, and go again on the fresh socket; a datagram
  // queued beyond what was taken goes with the old one.
  socket_.close(ignored);
  // The same port, so that the server sees the client at the same address; while it is
  // still taken (Windows holds it until the closed socket's receive is cancelled), one the
  // system picks, so that the link never stays without a socket.
  MaybeError error = system_.open(socket_, server_, previous.port());
  if (error) error = system_.open(socket_, server_, 0);
  if (error) {
    output_.failure(kConnectFailed, *error);
    return;
  }
  addresses_.add(source());
}

bool UdpLink::mayTryAddressNow() {
  const auto now = std::chrono::steady_clock::now();
  if (lastAddressTry_ && now - *lastAddressTry_ < system_.renewalInterval) return false;
  lastAddressTry_ = now;
  return true;
}

void UdpLink::followAddress() {
  if (!mayTryAddressNow()) return;
  // Still the machine's: the network is down or has no route for now, and may come back.
  if (system_.isLocalAddress(socket_.get_executor(), source().address())) return;
  renewSource();
}

// A new socket connected to the same server, its source address chosen anew.
void UdpLink::renewSource() {
  asio::ip::udp::socket fresh(socket_.get_executor());
  if (MaybeError error = system_.open(fresh, server_, 0)) {
    // The old socket stays; the next datagram tries again first.
    output_.failure(kConnectFailed, *error);
    sourceGone_ = true;
    return;
  }
  sourceGone_ = false;
  addresses_.remove(source());
  ++generation_;
  waiting_ = false;
  metIcmpReport_ = false;
  asio::error_code ignored;
  // Sends from copies under way end aborted, and go again on the fresh socket.
  socket_.close(ignored);
  socket_ = std::move(fresh);
  addresses_.add(source());
  keepWaiting();
}

}  // namespace mosquen
