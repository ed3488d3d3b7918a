// The running relay while the machine's network changes under it, in two network
// namespaces joined by a virtual cable: the relay and a game client in one (198.18.0.1),
// a relay server in the other (198.18.0.2). Root only; nothing outside the two namespaces
// the test makes is touched.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "relay/udp_link.h"
#include "support/outside_program.h"
#include "support/udp_stand_ins.h"

namespace mosquen::test {
namespace {

using Clock = std::chrono::steady_clock;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Enters the network namespace at `path` on the calling thread (and the threads it starts
// from then on); false on failure.
bool enterNetworkNamespace(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return entered;
}

class RelayNetworkChange : public RelayOnLoopback {
 protected:
  RelayNetworkChange() : RelayOnLoopback(Failures::Expected) {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    requireOutsidePrograms({"ip"});
    const std::string id = std::to_string(::getpid());
    relayNs_ = "mosquen-relay-" + id;
    serverNs_ = "mosquen-server-" + id;
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original_, 0);
    made_ = run("ip netns add " + relayNs_) && run("ip netns add " + serverNs_);
    ASSERT_TRUE(made_);
    for (const std::string& step :
         {"ip -n " + relayNs_ + " link add va type veth peer name vb netns " + serverNs_,
          "ip -n " + relayNs_ + " link set lo up", "ip -n " + serverNs_ + " link set lo up",
          "ip -n " + relayNs_ + " addr add 198.18.0.1/24 dev va", "ip -n " + serverNs_ + " addr add 198.18.0.2/24 dev vb",
          "ip -n " + relayNs_ + " link set va up", "ip -n " + serverNs_ + " link set vb up"})
      ASSERT_TRUE(run(step)) << step;

    ASSERT_TRUE(enterNetworkNamespace("/var/run/netns/" + serverNs_));
    server_.emplace(0, asio::ip::make_address("198.18.0.2"));
    ASSERT_TRUE(enterNetworkNamespace("/var/run/netns/" + relayNs_));
    RelayCatalogue values;
    values.ip = "198.18.0.2";
    startRelay(*server_, values);
    client_.emplace(listen_);
  }

  void TearDown() override {
    client_.reset();
    RelayOnLoopback::TearDown();
    server_.reset();
    if (original_ >= 0) {
      EXPECT_EQ(::setns(original_, CLONE_NEWNET), 0);
      ::close(original_);
    }
    if (made_) {
      run("ip netns del " + relayNs_);
      run("ip netns del " + serverNs_);
    }
    // Only the red lines of a send that found no way, or of a renewal that found no socket.
    for (const RelayRecorder::Failure& f : recorder_.failures())
      EXPECT_TRUE(f.message == kForwardToServerFailed || f.message == kConnectFailed) << f.message << f.error;
  }

  // Pings the relay every 20 ms until a reply to a ping sent after `since` comes back, or
  // `limit` has passed; the time of that reply, measured from `since`.
  std::optional<Clock::duration> pingUntilAnswered(Clock::time_point since, std::chrono::milliseconds limit) {
    const int first = pings_;
    while (Clock::now() - since < limit) {
      client_->send("ping-" + std::to_string(pings_++));
      for (std::optional<Datagram> got = client_->receive(20ms); got; got = client_->receive(1ms)) {
        const int n = std::stoi(got->payload.substr(got->payload.find('-') + 1));
        if (n >= first) return Clock::now() - since;
      }
    }
    return std::nullopt;
  }

  std::set<asio::ip::udp::endpoint> sendersSince(std::size_t first) const {
    std::set<asio::ip::udp::endpoint> senders;
    const std::vector<Datagram> seen = server_->datagrams();
    for (std::size_t i = first; i < seen.size(); ++i) senders.insert(seen[i].sender);
    return senders;
  }

  void ip(const std::string& args) { ASSERT_TRUE(run("ip -n " + relayNs_ + " " + args)) << args; }

  std::string relayNs_, serverNs_;
  int original_ = -1;
  bool made_ = false;
  std::optional<UdpServerStandIn> server_;
  std::optional<UdpClientStandIn> client_;
  int pings_ = 0;
};

// A new address (a new DHCP lease, another network): the link's socket, whose source
// address the machine no longer has, is renewed, and the client's replies come back within
// a second, the server seeing the new address.
TEST_F(RelayNetworkChange, ANewAddressTakesTheLinkWithIt) {
  ASSERT_TRUE(pingUntilAnswered(Clock::now(), 10s));
  const std::set<asio::ip::udp::endpoint> before = sendersSince(0);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.begin()->address(), asio::ip::make_address("198.18.0.1"));

  const Clock::time_point changed = Clock::now();
  ip("addr del 198.18.0.1/24 dev va");
  ip("addr add 198.18.0.3/24 dev va");
  const std::size_t seenAtChange = server_->datagrams().size();
  const std::optional<Clock::duration> recovery = pingUntilAnswered(changed, 5s);
  ASSERT_TRUE(recovery) << "no reply after the address changed";
  std::cout << "[ recovery ] replies back "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*recovery).count()
            << " ms after the address changed\n";
  EXPECT_LT(*recovery, 1s);
  // Every later datagram came from the new address, all on one link.
  ASSERT_TRUE(pingUntilAnswered(Clock::now(), 5s));
  const std::set<asio::ip::udp::endpoint> after = sendersSince(seenAtChange);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->address(), asio::ip::make_address("198.18.0.3"));
}

// A route that goes away for two seconds and comes back (a network down for a while, the
// same address after it): the link keeps its socket and its port.
TEST_F(RelayNetworkChange, ARouteGoneForAWhileKeepsTheLinksAddress) {
  ASSERT_TRUE(pingUntilAnswered(Clock::now(), 10s));
  const std::set<asio::ip::udp::endpoint> before = sendersSince(0);
  ASSERT_EQ(before.size(), 1u);

  ip("route del 198.18.0.0/24 dev va");
  EXPECT_FALSE(pingUntilAnswered(Clock::now(), 2s));
  const Clock::time_point back = Clock::now();
  ip("route add 198.18.0.0/24 dev va");
  const std::optional<Clock::duration> recovery = pingUntilAnswered(back, 5s);
  ASSERT_TRUE(recovery) << "no reply after the route came back";
  std::cout << "[ recovery ] replies back "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*recovery).count()
            << " ms after the route came back\n";
  EXPECT_LT(*recovery, 1s);
  EXPECT_EQ(sendersSince(0), before);
  EXPECT_FALSE(recorder_.failures().empty()) << "the sends while the route was gone failed without a red line";
}

}  // namespace
}  // namespace mosquen::test
