#include "relay/handle_udp.h"

#include <utility>

#include "relay/throughput_meter.h"
#include "relay/udp_forwarder.h"

namespace mosquen {

void handleUDP(asio::ip::udp::socket& clientConn, const asio::ip::udp::endpoint& serverAddr, asio::io_context& loop,
               RelayOutput& output, LinkSystem system) {
  ThroughputMeter meter(output);
  SpeedSamplers samplers(meter);
  UdpForwarder forwarder(clientConn, serverAddr, meter, output, std::move(system));
  forwarder.start([&loop] { loop.stop(); });
  loop.run();
}

}  // namespace mosquen
