// Per-platform settings of the relay's UDP sockets. All best effort: a setting that the
// system refuses leaves the socket as it was, and nothing is reported.
#pragma once

#include <asio/ip/udp.hpp>

namespace mosquen {

// An ICMP unreachable message that answers an earlier send must never show up as an
// error of a later receive. Windows does that unless told otherwise (SIO_UDP_CONNRESET,
// SIO_UDP_NETRESET); call right after the socket is opened.
void ignoreIcmpErrors(asio::ip::udp::socket& socket);

// The listening socket's port ours alone, on every address the socket covers. Windows
// otherwise lets another program bind the same port on one address of a socket bound to
// every address, and that socket then takes the game's datagrams sent to that address
// (SO_EXCLUSIVEADDRUSE); Linux refuses such a bind by itself. Call before the bind.
void requestExclusivePort(asio::ip::udp::socket& socket);

// Socket buffers of about `bytes` in each direction, so that bursts are not dropped; past
// the system's usual ceiling where the process may.
void requestBufferSizes(asio::ip::udp::socket& socket, int bytes);

// The same within the system's usual ceiling: for sockets that come in large numbers.
void requestOrdinaryBufferSizes(asio::ip::udp::socket& socket, int bytes);

}  // namespace mosquen
