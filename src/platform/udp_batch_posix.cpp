#include "platform/udp_batch.h"

#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mosquen {

namespace {

// Batches larger than this go in several calls.
constexpr std::size_t kMaxPerCall = 64;

asio::error_code lastError() { return asio::error_code(errno, asio::system_category()); }

}  // namespace

BatchOutcome receiveBatch(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots) {
  BatchOutcome outcome;
  while (outcome.count < slots.size()) {
    const std::span<DatagramSlot> part = slots.subspan(outcome.count, std::min(slots.size() - outcome.count, kMaxPerCall));
    std::array<iovec, kMaxPerCall> iov;
    std::array<mmsghdr, kMaxPerCall> msgs{};
    for (std::size_t i = 0; i < part.size(); ++i) {
      iov[i] = {part[i].buffer.data(), part[i].buffer.size()};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = part[i].sender.data();
      msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(part[i].sender.capacity());
    }
    int got;
    do {
      // Without MSG_TRUNC in the flags msg_len is the size that was kept: longer
      // datagrams are cut to the buffer.
      got = ::recvmmsg(socket.native_handle(), msgs.data(), static_cast<unsigned>(part.size()), MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      outcome.ec = lastError();
      return outcome;
    }
    for (int i = 0; i < got; ++i) {
      part[i].size = std::min<std::size_t>(msgs[i].msg_len, part[i].buffer.size());
      part[i].sender.resize(msgs[i].msg_hdr.msg_namelen);
    }
    outcome.count += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < part.size()) {
      // The socket ran dry in the middle of the batch.
      outcome.ec = asio::error::would_block;
      return outcome;
    }
  }
  return outcome;
}

namespace {

// Datagrams of one size to one address can leave as one segmented send (UDP GSO): the
// stack then routes and hands on one packet instead of each one, and the receiver still
// gets separate datagrams. Sizes above this limit go one by one: a device whose MTU a
// segment does not fit lowers it, and a system without segmented sends sets it to 0.
std::atomic<std::size_t> segmentLimit{kDefaultSegmentLimit};

constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65000;  // below the largest UDP payload

// How many datagrams from `first` on can go in one segmented send.
std::size_t runLength(std::span<const OutgoingDatagram> datagrams, std::size_t first, std::size_t limit) {
  const OutgoingDatagram& head = datagrams[first];
  const std::size_t size = head.data.size();
  if (size == 0 || size > limit) return 1;
  const std::size_t most = std::min(kMaxSegments, kMaxSegmentedBytes / size);
  std::size_t n = 1;
  while (first + n < datagrams.size() && n < most && datagrams[first + n].data.size() == size &&
         datagrams[first + n].to == head.to)
    ++n;
  return n;
}

}  // namespace

void setSegmentLimit(std::size_t bytes) { segmentLimit.store(bytes, std::memory_order_relaxed); }

BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams) {
  BatchOutcome outcome;
  std::array<iovec, kMaxPerCall> iov;
  std::array<mmsghdr, kMaxPerCall> msgs;
  std::array<std::size_t, kMaxPerCall> carried;  // datagrams per message
  struct SegmentControl {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
  };
  std::array<SegmentControl, kMaxPerCall> control;
  while (outcome.count < datagrams.size()) {
    const std::size_t limit = segmentLimit.load(std::memory_order_relaxed);
    std::size_t messages = 0, used = 0;
    for (std::size_t next = outcome.count; next < datagrams.size() && used < kMaxPerCall;) {
      const std::size_t run = std::min(runLength(datagrams, next, limit), kMaxPerCall - used);
      mmsghdr& m = msgs[messages];
      m = {};
      for (std::size_t i = 0; i < run; ++i)
        iov[used + i] = {const_cast<void*>(datagrams[next + i].data.data()), datagrams[next + i].data.size()};
      m.msg_hdr.msg_iov = &iov[used];
      m.msg_hdr.msg_iovlen = run;
      m.msg_hdr.msg_name = const_cast<sockaddr*>(datagrams[next].to.data());
      m.msg_hdr.msg_namelen = static_cast<socklen_t>(datagrams[next].to.size());
      if (run > 1) {
        m.msg_hdr.msg_control = control[messages].bytes;
        m.msg_hdr.msg_controllen = sizeof control[messages].bytes;
        cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto segment = static_cast<std::uint16_t>(datagrams[next].data.size());
        std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
      }
      carried[messages++] = run;
      used += run;
      next += run;
    }
    int sent;
    do {
      sent = ::sendmmsg(socket.native_handle(), msgs.data(), static_cast<unsigned>(messages), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      if (carried[0] > 1 && (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
        // Refused as a segmented send: a segment larger than the device's MTU (EINVAL), or
        // no segmentation at all. The same datagrams go again, one by one.
        const std::size_t lower = errno == EINVAL ? datagrams[outcome.count].data.size() - 1 : 0;
        std::size_t current = segmentLimit.load(std::memory_order_relaxed);
        while (lower < current && !segmentLimit.compare_exchange_weak(current, lower, std::memory_order_relaxed)) {
        }
        continue;
      }
      outcome.ec = lastError();
      return outcome;
    }
    for (int i = 0; i < sent; ++i) outcome.count += carried[static_cast<std::size_t>(i)];
    // Fewer messages than asked: the kernel stops a batch at the first message that fails
    // and keeps its error for the next call; ask again so that the caller learns which
    // error stopped it.
  }
  return outcome;
}

}  // namespace mosquen
