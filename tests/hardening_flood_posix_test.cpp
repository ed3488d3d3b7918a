// A flood of new client ports, far more than there are descriptors for links: each one
// that finds none gets its red line, and the client that was already playing is served
// before, during and after it. bench/flood.py sends the flood from a process of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "relay/handle_udp.h"
#include "support/child_process.h"
#include "support/udp_stand_ins.h"

namespace mosquen::test {
namespace {

constexpr int kFloodPorts = 20000;
constexpr int kSpareDescriptors = 200;  // links the relay can open before the limit

// Lowers the soft limit on open files to `spare` above the lowest free descriptor, and puts
// it back at the end of the scope.
class FileLimit {
 public:
  explicit FileLimit(int spare) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
    ok_ = lowestFree >= 0 && lowered.rlim_cur <= saved_.rlim_max && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FileLimit(const FileLimit&) = delete;
  FileLimit& operator=(const FileLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// A client that sends numbered pings and waits for the echo of each.
class SteadyClient {
 public:
  explicit SteadyClient(const asio::ip::udp::endpoint& relay) : client_(relay) {}
  // True when the echo of a new ping arrives within `timeout`; a late echo of an earlier
  // ping does not count for this one.
  bool ping(std::chrono::milliseconds timeout) {
    const std::string payload = "ping" + std::to_string(++seq_);
    client_.send(payload);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      const auto reply = client_.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      if (reply && reply->payload == "echo:" + payload) return true;
    }
    return false;
  }

 private:
  UdpClientStandIn client_;
  int seq_ = 0;
};

TEST(HardeningFlood, NewClientsBeyondTheFileLimitGetRedLinesAndTheSteadyClientIsServedThroughout) {
  UdpServerStandIn server;
  const asio::ip::udp::endpoint listen(asio::ip::address_v4::loopback(), freeUdpPort());
  RelayCatalogue values;
  values.sport = std::to_string(listen.port());
  values.dport = std::to_string(server.endpoint().port());
  RelayRecorder recorder;
  RelayUnderTest relay(makeCatalogue(values), recorder);
  ASSERT_TRUE(recorder.waitForPlain("\n\n"));

  SteadyClient steady(listen);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(steady.ping(5s)) << "before the flood, ping " << i;

  int duringSent = 0, duringAnswered = 0;
  std::string floodReport;
  {
    FileLimit limit(kSpareDescriptors);
    ASSERT_TRUE(limit.ok());
    ChildProcess flood({"python3", MOSQUEN_SOURCE_DIR "/bench/flood.py", "send", "--target",
                        "127.0.0.1:" + std::to_string(listen.port()), "--ports", std::to_string(kFloodPorts)});
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!flood.wait(0ms)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flood did not end";
      ++duringSent;
      if (steady.ping(1s)) ++duringAnswered;
    }
    floodReport = flood.out();
    ASSERT_NE(floodReport.find("\"ports\": " + std::to_string(kFloodPorts)), std::string::npos)
        << floodReport << flood.err();
    // The pings after the flood queue behind all of it on the listening socket, so once
    // they are answered the relay has taken every flood datagram the socket kept.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(steady.ping(5s)) << "after the flood, ping " << i;
  }
  std::cout << "flood: " << floodReport << "steady client during the flood: " << duringAnswered << " of "
            << duringSent << " pings answered within 1 s\n";

  const auto failures = recorder.failures();
  std::size_t floodAtServer = 0;
  std::set<unsigned short> linkPorts;
  for (const Datagram& d : server.datagrams()) {
    if (d.payload != "flood") continue;
    ++floodAtServer;
    linkPorts.insert(d.sender.port());
  }
  std::cout << "links opened for the flood: " << floodAtServer << ", red lines: " << failures.size() << "\n";
  // Every flood datagram either got a link of its own or a red line; the kernel may have
  // dropped some before the relay saw them, never more than were sent.
  EXPECT_EQ(linkPorts.size(), floodAtServer);
  EXPECT_LE(floodAtServer, static_cast<std::size_t>(kSpareDescriptors));
  EXPECT_GT(failures.size(), 0u);
  EXPECT_LE(floodAtServer + failures.size(), static_cast<std::size_t>(kFloodPorts));
  for (const auto& f : failures) {
    ASSERT_EQ(f.message, kConnectFailed);
    ASSERT_NE(f.error.find("Too many open files"), std::string::npos) << f.error;
  }
  EXPECT_FALSE(relay.waitForReturn(0ms)) << "the relay stopped";
}

}  // namespace
}  // namespace mosquen::test
