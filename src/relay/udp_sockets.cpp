#include "relay/udp_sockets.h"

#include <asio/ip/v6_only.hpp>

#include "platform/socket_options.h"

namespace mosquen {

namespace {

// Closes `socket` and gives "<context>: <step>: <reason>".
Error failed(asio::ip::udp::socket& socket, const std::string& context, const char* step, const asio::error_code& ec) {
  asio::error_code ignored;
  socket.close(ignored);
  return errorFrom(context + ": " + step, ec);
}

// Opens and binds the listening socket.
MaybeError openBound(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& local, bool dualStack,
                     const std::string& context) {
  asio::error_code ec;
  if (socket.open(local.protocol(), ec); ec) return errorFrom(context + ": socket", ec);
  ignoreIcmpErrors(socket);
  requestBufferSizes(socket, kSocketBufferBytes);
  requestExclusivePort(socket);
  if (dualStack) {
    if (socket.set_option(asio::ip::v6_only(false), ec); ec) return failed(socket, context, "setsockopt", ec);
  }
  if (socket.bind(local, ec); ec) return failed(socket, context, "bind", ec);
  if (socket.non_blocking(true, ec); ec) return failed(socket, context, "socket", ec);
  return std::nullopt;
}

}  // namespace

MaybeError openListeningSocket(asio::ip::udp::socket& socket, const UdpAddress& address) {
  const std::string context =
      "listen udp " + (address.anyHost ? addressText("", address.endpoint.port()) : endpointText(address.endpoint));
  if (address.anyHost &&
      !openBound(socket, asio::ip::udp::endpoint(asio::ip::udp::v6(), address.endpoint.port()), true, context))
    return std::nullopt;
  return openBound(socket, address.endpoint, false, context);
}

MaybeError openLinkSocket(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& server,
                          unsigned short localPort) {
  const std::string context = "dial udp " + endpointText(server);
  asio::error_code ec;
  if (socket.open(server.protocol(), ec); ec) return errorFrom(context + ": socket", ec);
  ignoreIcmpErrors(socket);
  requestOrdinaryBufferSizes(socket, kLinkBufferBytes);
  if (localPort != 0) {
    if (socket.bind({server.protocol(), localPort}, ec); ec) return failed(socket, context, "bind", ec);
  }
  // A UDP connect only sets the peer (and picks the local address): it never waits.
  if (socket.connect(server, ec); ec) return failed(socket, context, "connect", ec);
  if (socket.non_blocking(true, ec); ec) return failed(socket, context, "socket", ec);
  return std::nullopt;
}

bool isLocalAddress(const asio::any_io_executor& executor, const asio::ip::address& address) {
  asio::ip::udp::socket probe(executor);
  asio::error_code ec;
  if (probe.open(address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec); ec) return true;
  probe.bind({address, 0}, ec);
  return !isAddressNotAvailable(ec);
}

BatchOutcome receiveFromClients(asio::ip::udp::socket& socket, std::span<DatagramSlot> slots) {
  BatchOutcome got = receiveBatch(socket, slots);
  while (got.count < slots.size() && isIcmpReport(got.ec)) {
    const BatchOutcome more = receiveBatch(socket, slots.subspan(got.count));
    got.count += more.count;
    got.ec = more.ec;
  }
  return got;
}

}  // namespace mosquen
