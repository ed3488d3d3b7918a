#include "relay/udp_sockets.h"

#include <asio/ip/v6_only.hpp>

#include "platform/socket_options.h"

namespace mosquen {

namespace {

// Opens and binds, with the settings every relay socket gets. Errors read like
// "<context>: bind: <reason>".
MaybeError openBound(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& local, bool dualStack,
                     const std::string& context) {
  asio::error_code ec;
  if (socket.open(local.protocol(), ec); ec) return errorFrom(context + ": socket", ec);
  ignoreIcmpErrors(socket);
  requestBufferSizes(socket, kSocketBufferBytes);
  if (dualStack) {
    if (socket.set_option(asio::ip::v6_only(false), ec); ec) {
      asio::error_code ignored;
      socket.close(ignored);
      return errorFrom(context + ": setsockopt", ec);
    }
  }
  if (socket.bind(local, ec); ec) {
    asio::error_code ignored;
    socket.close(ignored);
    return errorFrom(context + ": bind", ec);
  }
  if (socket.non_blocking(true, ec); ec) {
    asio::error_code ignored;
    socket.close(ignored);
    return errorFrom(context + ": socket", ec);
  }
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

MaybeError openLinkSocket(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& server) {
  return openBound(socket, asio::ip::udp::endpoint(server.protocol(), 0), false, "dial udp " + endpointText(server));
}

}  // namespace mosquen
