// The relay's receive loop and the per-client forwarding.
//
// One event loop carries everything. Each game client address gets a link: a socket of
// its own towards the server. A datagram from a client goes up its link, and the link
// then receives one datagram from the server for it and passes that back to the client
// from the listening socket. A link counts the datagrams it sent whose receive has not
// happened yet, waits for a datagram on its socket only while that count is above zero
// (asyncWaitForDatagram) and never receives more
// datagrams from the server than it counts, so the pairing "one receive per datagram
// sent" holds exactly while an unanswered datagram
// costs a counter, not a waiting buffer: a second reply waits in the socket until the
// client's next datagram, and a silent server holds up nobody.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <asio/ip/udp.hpp>

#include "platform/udp_batch.h"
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

// How the loop keeps system calls few: it waits for a datagram and then drains a socket
// with batch calls. The listening socket gives up to kRelayBatch datagrams per call; the
// datagrams of one client among them go up its link in one call; a link gives at most as
// many datagrams per call as it awaits; and the replies a link gives in one go leave the
// listening socket together in one call.
inline constexpr std::size_t kRelayBatch = 64;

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

  void waitForClients();
  void takeFromClients();
  Link* findLink(const asio::ip::udp::endpoint& client);
  void sendUpstream(Link& link);
  void waitForServer(Link& link);
  // `afterWait`: a wait on the link's socket has just ended.
  void takeReplies(Link& link, bool afterWait);
  void renewLinkSocket(Link& link);
  void flushReplies();

  asio::ip::udp::socket& clientConn_;
  const asio::ip::udp::endpoint serverAddr_;
  const asio::ip::udp::endpoint serverMapped_;  // the same, as an IPv4-mapped IPv6 address
  ThroughputMeter& meter_;
  RelayOutput& output_;
  std::function<void()> onEnd_;
  std::unordered_map<asio::ip::udp::endpoint, std::unique_ptr<Link>> targets_;

  // The datagrams of the clients taken in one call.
  std::vector<unsigned char> fromClients_;
  std::vector<DatagramSlot> clientSlots_;
  std::vector<Link*> linksWithDatagrams_;
  // Replies on their way out: the first replyCount_ slots, each to the client of the link
  // beside it.
  std::vector<unsigned char> fromServer_;
  std::vector<DatagramSlot> replySlots_;
  std::vector<Link*> replyLinks_;
  std::size_t replyCount_ = 0;
  std::vector<OutgoingDatagram> outgoing_;
};

}  // namespace mosquen
