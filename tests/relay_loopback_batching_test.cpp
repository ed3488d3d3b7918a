// The running relay under bursts that fill its batches: many datagrams taken from the
// listening socket in one call, replies of many links sent together, and links that
// receive several replies at once without taking more than they await.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "relay/udp_forwarder.h"
#include "support/udp_stand_ins.h"
#include "support/wine.h"

namespace mosquen::test {
namespace {

std::string numbered(std::string_view prefix, std::size_t i) {
  std::string s(prefix);
  s.append(std::to_string(i));
  return s;
}

class RelayBatching : public RelayOnLoopback {
 protected:
  // The payloads of the next `count` datagrams, each from the listening socket.
  std::multiset<std::string> receiveAll(UdpClientStandIn& client, std::size_t count) {
    std::multiset<std::string> got;
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<Datagram> d = client.receive();
      if (!d) break;
      EXPECT_EQ(d->sender, listen_);
      got.insert(d->payload);
    }
    return got;
  }
};

// More clients than one batch holds, each with one datagram on the way at once: every
// reply goes to its own client, each client gets a link of its own.
TEST_F(RelayBatching, RepliesToManyClientsEachReachTheirOwnClient) {
  UdpServerStandIn server;
  startRelay(server);
  constexpr std::size_t kClients = kBatchDatagrams * 2 + 5;
  std::vector<std::unique_ptr<UdpClientStandIn>> clients;
  for (std::size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<UdpClientStandIn>(listen_));
  for (std::size_t i = 0; i < kClients; ++i) clients[i]->send(numbered("c", i));
  for (std::size_t i = 0; i < kClients; ++i) {
    const std::optional<Datagram> got = clients[i]->receive();
    ASSERT_TRUE(got) << "client " << i;
    EXPECT_EQ(got->payload, numbered("echo:c", i));
    EXPECT_EQ(got->sender, listen_);
  }
  EXPECT_FALSE(clients.front()->receive(200ms));
  std::set<unsigned short> linkPorts;
  for (const Datagram& d : server.datagrams()) linkPorts.insert(d.sender.port());
  EXPECT_EQ(linkPorts.size(), kClients);
}

// A burst of one client larger than a batch: every datagram goes up its one link, and
// every answer comes back.
TEST_F(RelayBatching, ABurstLongerThanABatchLosesNothing) {
  UdpServerStandIn server;
  startRelay(server);
  UdpClientStandIn client(listen_);
  constexpr std::size_t kBurst = kBatchDatagrams * 3 + 7;
  std::multiset<std::string> expected;
  for (std::size_t i = 0; i < kBurst; ++i) {
    client.send(numbered("b", i));
    expected.insert(numbered("echo:b", i));
  }
  EXPECT_EQ(receiveAll(client, kBurst), expected);
  ASSERT_TRUE(server.waitForDatagrams(kBurst));
  const std::vector<Datagram> seen = server.datagrams();
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const Datagram& d) { return d.sender == seen[0].sender; }));
}

// Each of many datagrams draws two answers, all waiting on the link together: only as many
// are passed on as datagrams went up; the others wait for the client's next datagrams,
// one each.
TEST_F(RelayBatching, ALinkTakesNoMoreRepliesThanItAwaitsWhenManyWait) {
  UdpServerStandIn server;
  startRelay(server);
  UdpClientStandIn client(listen_);
  constexpr std::size_t kTwice = kBatchDatagrams + 10;
  std::multiset<std::string> all;
  for (std::size_t i = 0; i < kTwice; ++i) {
    client.send(numbered("twice-", i));
    all.insert(numbered("echo:twice-", i));
    all.insert(numbered("again:twice-", i));
  }
  ASSERT_TRUE(server.waitForDatagrams(kTwice));
  std::multiset<std::string> got = receiveAll(client, kTwice);
  ASSERT_EQ(got.size(), kTwice);
  EXPECT_FALSE(client.receive(300ms)) << "more replies passed on than datagrams went up";

  // Silent datagrams draw no answer of their own; each takes one waiting reply.
  constexpr std::size_t kSilent = 5;
  for (std::size_t i = 0; i < kSilent; ++i) client.send(numbered("silent-", i));
  ASSERT_TRUE(server.waitForDatagrams(kTwice + kSilent));
  got.merge(receiveAll(client, kSilent));
  EXPECT_FALSE(client.receive(300ms));
  for (std::size_t i = kSilent; i < kTwice; ++i) client.send(numbered("silent-", i));
  got.merge(receiveAll(client, kTwice - kSilent));
  EXPECT_EQ(got, all);
  EXPECT_FALSE(client.receive(300ms));
}

// A datagram that reaches a link from anyone but the server is dropped and does not use
// up the receive that waits for the server's answer.
TEST_F(RelayBatching, ADatagramFromAStrangerOnALinkIsNoReply) {
  UdpServerStandIn server;
  startRelay(server);
  UdpClientStandIn client(listen_), releaser(listen_);
  client.send("hold-1");
  ASSERT_TRUE(server.waitForDatagrams(1));
  const asio::ip::udp::endpoint link(asio::ip::address_v4::loopback(), server.datagrams()[0].sender.port());
  UdpClientStandIn stranger(link);
  for (int i = 0; i < 3; ++i) stranger.send("intruder");
  EXPECT_FALSE(client.receive(300ms));
  releaser.send("release");
  const std::optional<Datagram> released = releaser.receive();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->payload, "echo:release");
  const std::optional<Datagram> held = client.receive();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->payload, "echo:hold-1");
  EXPECT_FALSE(client.receive(300ms));
}

// A stranger floods the port of a steady client's link, in bursts that would fill any
// socket buffer: the link is connected to the server, so the system drops the stranger's
// datagrams before they are queued, and every round trip of the client goes through.
TEST_F(RelayBatching, AStrangersFloodOnALinkIsDroppedBeforeItIsQueued) {
  UdpServerStandIn server;
  startRelay(server);
  UdpClientStandIn client(listen_);
  client.send("r0");
  ASSERT_EQ(client.receive().value_or(Datagram{}).payload, "echo:r0");
  const unsigned short linkPort = server.datagrams()[0].sender.port();
  const asio::ip::udp::endpoint link(asio::ip::address_v4::loopback(), linkPort);

  asio::io_context context;
  asio::ip::udp::socket stranger(context, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string junk(64, 'j');
  constexpr int kBursts = 5, kBurst = 20000;
  int replies = 0;
  for (int burst = 1; burst <= kBursts; ++burst) {
    for (int i = 0; i < kBurst; ++i) {
      asio::error_code ignored;  // ICMP reports of the dropped ones may come back
      stranger.send_to(asio::buffer(junk), link, 0, ignored);
    }
    // Nothing awaits a reply on the link now: whatever it had queued would stay.
    const std::optional<KernelUdpQueue> queue = kernelUdpQueue(linkPort);
    if (linuxPath("/proc/net/udp")) {
      ASSERT_TRUE(queue) << "the kernel's UDP tables could not be read";
    }
    if (queue) {
      EXPECT_EQ(queue->queuedBytes, 0u) << "burst " << burst;
      EXPECT_EQ(queue->drops, 0u) << "burst " << burst;
    }
    client.send(numbered("r", burst));
    const std::optional<Datagram> reply = client.receive();
    if (reply && reply->payload == numbered("echo:r", burst)) ++replies;
  }
  EXPECT_EQ(replies, kBursts);
  EXPECT_FALSE(client.receive(200ms));
}

}  // namespace
}  // namespace mosquen::test
