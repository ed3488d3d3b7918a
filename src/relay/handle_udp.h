// The relay's receive loop and the per-client forwarding.
//
// One event loop carries everything. Each game client address gets a link: a socket of
// its own towards the server. A datagram from a client goes up its link, and the link
// then receives one datagram from the server for it and passes that back to the client
// from the listening socket. A link counts the datagrams it sent whose receive has not
// happened yet and keeps one receive armed while that count is above zero, so the
// pairing "one receive per datagram sent" holds exactly while an unanswered datagram
// costs a counter, not a waiting buffer: a second reply waits in the socket until the
// client's next datagram, and a silent server holds up nobody.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <asio/ip/udp.hpp>

#include "relay/relay_output.h"
#include "relay/throughput_meter.h"

namespace mosquen {

inline constexpr std::size_t kDatagramBufferBytes = 4096;  // longer datagrams are cut to this

inline constexpr std::string_view kConnectFailed = "无法连接到服务器:";
inline constexpr std::string_view kForwardToServerFailed = "无法将数据转发到服务器:";
inline constexpr std::string_view kReceiveFromServerFailed = "无法从服务器接收数据:";
inline constexpr std::string_view kForwardToClientFailed = "无法将数据转发到客户端:";

// Creates the throughput meter and its samplers, then relays between the clients of
// `clientConn` and `serverAddr` on the calling thread, in `clientConn`'s io_context, until
// a receive on `clientConn` fails (or the context is stopped).
void handleUDP(asio::ip::udp::socket& clientConn, const asio::ip::udp::endpoint& serverAddr, RelayOutput& output);

class UdpForwarder {
 public:
  UdpForwarder(asio::ip::udp::socket& clientConn, asio::ip::udp::endpoint serverAddr, ThroughputMeter& meter,
               RelayOutput& output);
  ~UdpForwarder();
  UdpForwarder(const UdpForwarder&) = delete;
  UdpForwarder& operator=(const UdpForwarder&) = delete;

  // Arms the first receive. `onEnd` runs on the context once a receive on the listening
  // socket has failed; nothing is received from the clients after that.
  void start(std::function<void()> onEnd);

 private:
  struct Link;

  void receiveFromClients();
  bool takeClientDatagram(asio::error_code ec, std::size_t size);
  Link* findLink(const asio::ip::udp::endpoint& client);
  void sentUpstream(Link& link, const asio::error_code& ec, std::size_t size);
  void receiveFromServer(Link& link);
  void takeReply(Link& link, asio::error_code ec, std::size_t size);
  std::array<asio::mutable_buffer, 2> withSpill(unsigned char* data);

  asio::ip::udp::socket& clientConn_;
  const asio::ip::udp::endpoint serverAddr_;
  ThroughputMeter& meter_;
  RelayOutput& output_;
  std::function<void()> onEnd_;
  std::array<unsigned char, kDatagramBufferBytes> buf_{};
  std::vector<unsigned char> spill_;  // shared by every receive; never read
  asio::ip::udp::endpoint from_;
  std::unordered_map<asio::ip::udp::endpoint, std::unique_ptr<Link>> targets_;
};

}  // namespace mosquen
