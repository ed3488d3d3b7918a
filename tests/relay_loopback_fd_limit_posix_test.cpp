// A flood of new client ports can exhaust the file descriptors: each datagram that cannot
// get a link says so in red, no entry stays, and the clients that have links go on.
#include <gtest/gtest.h>

#include "support/open_file_limit.h"
#include "support/udp_stand_ins.h"

namespace mosquen::test {
namespace {

class RelayFileLimit : public RelayOnLoopback {
 protected:
  RelayFileLimit() : RelayOnLoopback(Failures::Expected) {}
};

TEST_F(RelayFileLimit, EachDatagramWithoutALinkGivesOneRedLineAndExistingClientsGoOn) {
  UdpServerStandIn server;
  startRelay(server);
  UdpClientStandIn known(listen_), newcomer(listen_);
  known.send("k1");
  ASSERT_EQ(known.receive().value_or(Datagram{}).payload, "echo:k1");
  {
    OpenFileLimit limit(0);
    ASSERT_TRUE(limit.ok());
    newcomer.send("n1");
    newcomer.send("n2");
    ASSERT_TRUE(recorder_.waitForFailures(2));
    known.send("k2");
    const auto reply = known.receive();
    EXPECT_EQ(reply.value_or(Datagram{}).payload, "echo:k2");
  }
  const auto failures = recorder_.failures();
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& f : failures) {
    EXPECT_EQ(f.message, "无法连接到服务器:");
    EXPECT_EQ(f.error, std::string("dial udp 127.0.0.1:")
                           .append(std::to_string(server.endpoint().port()))
                           .append(": socket: Too many open files"));
  }
  // No entry stayed behind: with descriptors to spare, the next datagram opens the link.
  newcomer.send("n3");
  EXPECT_EQ(newcomer.receive().value_or(Datagram{}).payload, "echo:n3");
  // The datagrams that found no link were dropped.
  std::vector<std::string> seen;
  for (const Datagram& d : server.datagrams()) seen.push_back(d.payload);
  EXPECT_EQ(seen, (std::vector<std::string>{"k1", "k2", "n3"}));
}

}  // namespace
}  // namespace mosquen::test
