#include "platform/udp_batch.h"

#include <algorithm>
#include <array>

namespace mosquen {

namespace {

// Each receive reads into the slot followed by a spill area that is never read, large
// enough for any UDP datagram, so no receive is ever truncated by the socket layer
// (Windows reports that as an error, and Wine can complete such a receive twice): a
// longer datagram is cut to the slot here instead. One area for every thread, since it is
// never read. Not a thread_local vector: under Wine its destructor, run by MinGW's runtime
// as the thread ends, faults now and then.
unsigned char spill[65536];

}  // namespace

BatchOutcome receiveBatch(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots) {
  BatchOutcome outcome;
  for (DatagramSlot& slot : slots) {
    const std::array<asio::mutable_buffer, 2> buffers{slot.buffer, asio::buffer(spill)};
    std::size_t size = socket.receive_from(buffers, slot.sender, 0, outcome.ec);
    if (outcome.ec == asio::error::message_size) outcome.ec.clear();
    if (outcome.ec) return outcome;
    slot.size = std::min(size, slot.buffer.size());
    ++outcome.count;
  }
  return outcome;
}

BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams) {
  BatchOutcome outcome;
  for (const OutgoingDatagram& d : datagrams) {
    socket.send_to(d.data, d.to, 0, outcome.ec);
    if (outcome.ec) return outcome;
    ++outcome.count;
  }
  return outcome;
}

// Windows sends one datagram per call.
ScopedSegmentLimit::ScopedSegmentLimit(std::size_t bytes) : saved_(bytes) {}
ScopedSegmentLimit::~ScopedSegmentLimit() = default;

}  // namespace mosquen
