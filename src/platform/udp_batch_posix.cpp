#include "platform/udp_batch.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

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

BatchOutcome sendBatch(asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams) {
  BatchOutcome outcome;
  while (outcome.count < datagrams.size()) {
    const std::span<const OutgoingDatagram> part =
        datagrams.subspan(outcome.count, std::min(datagrams.size() - outcome.count, kMaxPerCall));
    std::array<iovec, kMaxPerCall> iov;
    std::array<mmsghdr, kMaxPerCall> msgs{};
    for (std::size_t i = 0; i < part.size(); ++i) {
      iov[i] = {const_cast<void*>(part[i].data.data()), part[i].data.size()};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(part[i].to.data());
      msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(part[i].to.size());
    }
    int sent;
    do {
      sent = ::sendmmsg(socket.native_handle(), msgs.data(), static_cast<unsigned>(part.size()), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      outcome.ec = lastError();
      return outcome;
    }
    outcome.count += static_cast<std::size_t>(sent);
    if (static_cast<std::size_t>(sent) < part.size()) {
      // The kernel stops a batch at the first datagram that fails and keeps its error for
      // the next call; ask again so that the caller learns which error stopped it.
      continue;
    }
  }
  return outcome;
}

}  // namespace mosquen
