// Moving many datagrams through one non-blocking UDP socket with as few system calls as
// the platform allows: one call for a whole batch where it has one (Linux), a loop of
// single calls elsewhere. Neither ever waits.
#pragma once

#include <cstddef>
#include <span>

#include <asio/ip/udp.hpp>

namespace mosquen {

// The most datagrams one batch system call carries (recvmmsg, sendmmsg), and so the size of
// the relay's batches: a batch fills one call exactly.
inline constexpr std::size_t kBatchDatagrams = 64;

// A place for one received datagram. A datagram longer than `buffer` is cut to it.
struct DatagramSlot {
  asio::mutable_buffer buffer;
  std::size_t size = 0;  // set by the receive
  asio::ip::udp::endpoint sender;  // set by the receive
};

// One datagram to send.
struct OutgoingDatagram {
  asio::const_buffer data;
  asio::ip::udp::endpoint to;
};

// How a batch call went: `count` datagrams went through, in order from the first. When
// that is fewer than asked, `ec` says why the next did not: would_block when the socket had
// no datagram or no room, otherwise the error of that datagram. An error met after some
// datagrams went through may instead show up on the next call.
struct BatchOutcome {
  std::size_t count = 0;
  asio::error_code ec;
};

// Receives into `slots` in order, as many as the socket holds.
BatchOutcome receiveBatch(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots);

// Sends `datagrams` in order, as many as the socket takes. Where the system can, runs of
// datagrams of one size to one address leave in one segmented send; each still arrives
// as a datagram of its own.
BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams);

// The most bytes one segmented send carries, below the largest UDP payload. It is also the
// largest datagram size sent in segmented runs until the system refuses a size, which
// lowers that limit for the rest of the process (to 0 where it has no segmented sends).
inline constexpr std::size_t kMaxSegmentedBytes = 65000;

// The same, with runs only of datagrams up to `segmentLimit` bytes (0: each on its own), as
// on a system that refused larger segmented sends; the process's limit is neither read nor
// lowered. Tests use it to cover both ways of sending; where every datagram goes one by one
// anyway (Windows) it is sendBatch.
BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams,
                       std::size_t segmentLimit);

}  // namespace mosquen
