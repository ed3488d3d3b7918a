// The relay's receive loop.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "console/relay_output.h"
#include "relay/udp_link.h"

namespace mosquen {

// Creates the throughput meter and its samplers, then relays between the game clients of
// `clientConn` and the server at `serverAddr` on the calling thread, running `loop` (the
// event loop `clientConn` was made on), until a receive on `clientConn` fails or the loop is
// stopped. The links open and use their sockets through `system`.
void handleUDP(asio::ip::udp::socket& clientConn, const asio::ip::udp::endpoint& serverAddr, asio::io_context& loop,
               RelayOutput& output, LinkSystem system = LinkSystem::ofThisMachine());

}  // namespace mosquen
