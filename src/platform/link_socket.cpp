#include "platform/link_socket.h"

#include <utility>

#include <asio/post.hpp>

namespace mosquen {

bool isIcmpReport(const asio::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::network_reset;
}

LinkSocket::LinkSocket(const asio::any_io_executor& executor, Opener open)
    : socket_(executor), open_(std::move(open)) {}

void LinkSocket::asyncWait(DatagramWaitHandler handler) {
  waiting_ = true;
  pending_ = std::move(handler);
  if (metIcmpReport_ && !waitsOutliveIcmpReports()) {
    // No wait on this socket would end: what is queued is taken first, then the socket is
    // renewed (receive).
    asio::post(socket_.get_executor(), [this, generation = generation_] {
      if (generation != generation_) return;
      waiting_ = false;
      std::exchange(pending_, nullptr)(asio::error_code());
    });
    return;
  }
  asyncWaitForDatagram(socket_, [this, generation = generation_](const asio::error_code& ec) {
    // Aborted: the socket is being closed, or renewed.
    if (ec == asio::error::operation_aborted || generation != generation_) return;
    waiting_ = false;
    if (isIcmpReport(ec)) metIcmpReport_ = true;
    // The receives the handler makes follow a wait (see receive).
    woke_ = true;
    std::exchange(pending_, nullptr)(asio::error_code());
    woke_ = false;
  });
}

void LinkSocket::checkWaits() {
  if (waiting_ && icmpReportStoppedWaits(socket_)) endWaitOnIcmpReport();
}

// Every ICMP report the socket meets comes here or to receive. Where waits outlive reports
// nothing more is to be done; elsewhere (Wine) a wait armed on it may never end, so it is
// given up, and its handler takes what is queued.
void LinkSocket::endWaitOnIcmpReport() {
  metIcmpReport_ = true;
  if (waitsOutliveIcmpReports() || !waiting_) return;
  waiting_ = false;
  ++generation_;
  std::exchange(pending_, nullptr)(asio::error_code());
}

BatchOutcome LinkSocket::receive(std::span<DatagramSlot> slots, MaybeError& renewalError) {
  BatchOutcome got = receiveBatch(socket_, slots);
  if (got.count == slots.size()) return got;
  // A wait that ended with nothing to receive is how Wine hands over an ICMP report.
  if (std::exchange(woke_, false) && got.count == 0 && got.ec == asio::error::would_block) metIcmpReport_ = true;
  if (isIcmpReport(got.ec)) {
    metIcmpReport_ = true;
    got.ec.clear();  // no datagram, and no error either
  } else if (got.ec == asio::error::would_block && metIcmpReport_ && !waitsOutliveIcmpReports()) {
    // Nothing more is queued; a datagram queued beyond what the caller takes goes with the
    // old socket.
    renew(renewalError);
  }
  return got;
}

void LinkSocket::renew(MaybeError& error) {
  metIcmpReport_ = false;
  ++generation_;
  asio::error_code ec;
  const asio::ip::udp::endpoint previous = socket_.local_endpoint(ec);
  // Sends from copies under way end aborted, and go again on the fresh socket.
  socket_.close(ec);
  error = open_(socket_, previous);
  if (error) error = open_(socket_, {});
}

}  // namespace mosquen
