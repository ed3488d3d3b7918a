#include "platform/udp_batch.h"

#include <algorithm>
#include <array>

#include "platform/discard_area_win.h"

namespace mosquen {

// Each receive reads into the slot followed by the discard area, so that the socket layer
// never truncates it: a longer datagram is cut to the slot here instead. The area is one
// for the process, not a thread_local buffer: MinGW's runtime runs a thread_local's
// destructor as its thread ends, and under Wine that destructor can fault.

BatchOutcome receiveBatch(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots) {
  BatchOutcome outcome;
  for (DatagramSlot& slot : slots) {
    const std::array<asio::mutable_buffer, 2> buffers{slot.buffer, asio::buffer(discardArea)};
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

// Windows sends one datagram per call: there are no runs to limit.
BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams, std::size_t) {
  return sendBatch(socket, datagrams);
}

}  // namespace mosquen
