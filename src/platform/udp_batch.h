// Moving many datagrams through one non-blocking UDP socket with as few system calls as
// the platform allows: one call for a whole batch where it has one (Linux), a loop of
// single calls elsewhere. Neither ever waits.
#pragma once

#include <cstddef>
#include <span>

#include <asio/ip/udp.hpp>

namespace mosquen {

// The most datagrams one batch system call carries (recvmmsg, sendmmsg), and so the size of
// the relay's batches (kRelayBatch): a batch fills one call exactly.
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

// Test seam: while one lives, datagrams larger than `bytes` leave one by one (0: all of
// them), as on a system that refused segmented sends; the limit before it comes back when
// it ends. Tests use it to cover both ways of sending. No effect where every datagram goes
// one by one anyway (Windows).
class ScopedSegmentLimit {
 public:
  explicit ScopedSegmentLimit(std::size_t bytes);
  ~ScopedSegmentLimit();
  ScopedSegmentLimit(const ScopedSegmentLimit&) = delete;
  ScopedSegmentLimit& operator=(const ScopedSegmentLimit&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace mosquen
