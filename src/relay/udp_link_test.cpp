#include "relay/udp_link.h"

#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/datagram_wait.h"
#include "support/udp_stand_ins.h"

namespace mosquen {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::RelayRecorder;
using test::UdpServerStandIn;

// One link on a loop of the test's own, towards a server stand-in. The link's replies are
// received as its handler is called; the handler checks that it never runs inside a call
// to the link.
class LinkOnLoopback : public testing::Test {
 protected:
  LinkOnLoopback() : meter_(recorder_), addresses_(false) {
    system_.open = [this](asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& server, unsigned short port) {
      ++opens_;
      if (openFails_) return MaybeError(Error{"dial udp: no socket"});
      // As on Windows while a closed socket's receive is being cancelled.
      if (portsTaken_ && port != 0) return MaybeError(errorFrom("dial udp: bind", asio::error::address_in_use));
      return openLinkSocket(socket, server, port);
    };
  }

  void makeLink(const asio::ip::udp::endpoint& server) {
    server_ = server;
    link_.emplace(context_.get_executor(), server, system_, addresses_, meter_, recorder_, [this] {
      EXPECT_FALSE(inLinkCall_) << "the handler ran inside a call to the link";
      takeReplies();
    });
    ASSERT_FALSE(link_->open());
  }

  void takeReplies() {
    std::vector<unsigned char> bytes(4 * 4096);
    std::vector<DatagramSlot> slots(4);
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buffer = asio::buffer(bytes.data() + i * 4096, 4096);
    for (;;) {
      inLinkCall_ = true;
      const std::size_t got = link_->receive(slots);
      inLinkCall_ = false;
      for (std::size_t i = 0; i < got; ++i) {
        EXPECT_EQ(slots[i].sender, server_);
        replies_.emplace_back(static_cast<const char*>(slots[i].buffer.data()), slots[i].size);
      }
      if (got < slots.size()) return;
    }
  }

  void send(std::initializer_list<std::string_view> payloads) {
    std::vector<OutgoingDatagram> datagrams;
    for (const std::string_view p : payloads) datagrams.push_back({asio::buffer(p.data(), p.size()), server_});
    inLinkCall_ = true;
    link_->send(datagrams);
    inLinkCall_ = false;
  }

  // Runs the loop until `done` holds; false after 10 s.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      context_.restart();
      context_.run_for(10ms);
    }
    return true;
  }

  // Runs the loop for `time`, for what must not happen.
  void runFor(std::chrono::milliseconds time) {
    context_.restart();
    context_.run_for(time);
  }

  // Expects `reply` as the next reply not yet looked at.
  bool expectReply(std::string_view reply) {
    if (!runUntil([&] { return replies_.size() > looked_; })) {
      ADD_FAILURE() << "no reply, expected " << reply;
      return false;
    }
    EXPECT_EQ(replies_[looked_++], reply);
    return true;
  }

  std::vector<RelayRecorder::Failure> failuresWith(std::string_view message) const {
    std::vector<RelayRecorder::Failure> found;
    for (const RelayRecorder::Failure& f : recorder_.failures())
      if (f.message == message) found.push_back(f);
    return found;
  }

  asio::io_context context_;
  RelayRecorder recorder_;
  ThroughputMeter meter_;
  LinkAddresses addresses_;
  LinkSystem system_;
  int opens_ = 0;
  bool openFails_ = false;
  bool portsTaken_ = false;  // a given local port is refused as still taken
  asio::ip::udp::endpoint server_;
  std::optional<UdpLink> link_;
  bool inLinkCall_ = false;
  std::vector<std::string> replies_;
  std::size_t looked_ = 0;  // replies that expectReply has looked at
};

TEST_F(LinkOnLoopback, TakesOneReplyPerDatagramSentAndCountsWhatWentUp) {
  UdpServerStandIn server;
  makeLink(server.endpoint());
  send({"one", "two"});
  ASSERT_TRUE(expectReply("echo:one"));
  ASSERT_TRUE(expectReply("echo:two"));
  EXPECT_EQ(meter_.sampleUpload(), 6);
  // A second reply to one datagram stays in the socket until the next datagram is sent.
  send({"twice"});
  ASSERT_TRUE(expectReply("echo:twice"));
  runFor(200ms);
  EXPECT_EQ(replies_.size(), 3u);
  // The next datagram's receive takes it; the echo of "next" waits in turn.
  send({"next"});
  ASSERT_TRUE(expectReply("again:twice"));
  runFor(200ms);
  EXPECT_EQ(replies_.size(), 4u);
  send({"third"});
  EXPECT_TRUE(expectReply("echo:next"));
  EXPECT_EQ(opens_, 1);
  EXPECT_TRUE(recorder_.failures().empty());
  EXPECT_TRUE(addresses_.contains(link_->source()));
}

// The server's port closed for a while, under each system's policy: Linux and Windows
// (waits outlive ICMP reports: the socket is kept) and Wine (they do not: the socket is
// renewed at the same port, or at another while that one is still taken). No red line,
// the link goes on, and the server sees it at the same address unless the port was taken.
struct IcmpCase {
  const char* name;
  bool waitsOutliveIcmpReports;
  bool portTaken;
  bool renewed;
};

class LinkAfterIcmpReports : public LinkOnLoopback, public testing::WithParamInterface<IcmpCase> {};

TEST_P(LinkAfterIcmpReports, GoesOnWithoutARedLine) {
  const IcmpCase& c = GetParam();
  if (c.waitsOutliveIcmpReports && !waitsOutliveIcmpReports()) GTEST_SKIP() << "this system's waits end with a report";
  system_.waitsOutliveIcmpReports = c.waitsOutliveIcmpReports;
  std::optional<UdpServerStandIn> server(std::in_place);
  const unsigned short port = server->endpoint().port();
  makeLink(server->endpoint());
  send({"up"});
  ASSERT_TRUE(expectReply("echo:up"));
  const asio::ip::udp::endpoint first = link_->source();
  portsTaken_ = c.portTaken;
  for (const char* round : {"1", "2"}) {
    SCOPED_TRACE(round);
    server.reset();
    for (const char* lost : {"lost-1", "lost-2", "lost-3"}) {
      send({lost});
      runFor(50ms);
    }
    server.emplace(port);
    const std::string back = std::string("back") + round;
    send({back});
    ASSERT_TRUE(runUntil([&] { return !replies_.empty() && replies_.back() == "echo:" + back; }));
  }
  EXPECT_TRUE(recorder_.failures().empty()) << recorder_.failures().front().message
                                            << recorder_.failures().front().error;
  if (c.renewed) {
    EXPECT_GT(opens_, 1);
  } else {
    EXPECT_EQ(opens_, 1);
  }
  const std::vector<Datagram> seen = server->datagrams();
  ASSERT_FALSE(seen.empty());
  if (c.portTaken) {
    EXPECT_NE(seen.back().sender, first);
  } else {
    EXPECT_EQ(seen.back().sender, first);
  }
  // The own-link check follows the socket.
  EXPECT_TRUE(addresses_.contains(link_->source()));
  if (link_->source() != first) {
    EXPECT_FALSE(addresses_.contains(first));
  }
}

INSTANTIATE_TEST_SUITE_P(Systems, LinkAfterIcmpReports,
                         testing::Values(IcmpCase{"WaitsOutliveReports", true, false, false},
                                         IcmpCase{"WaitsEndWithReports", false, false, true},
                                         IcmpCase{"WaitsEndWithReportsPortTaken", false, true, true}),
                         [](const testing::TestParamInfo<IcmpCase>& info) { return info.param.name; });

// Wine: a report that came while a wait was armed stops the wait unseen; the link finds it
// before its next send and takes the reply without a wait that would never end.
TEST_F(LinkOnLoopback, AWaitStoppedUnseenEndsBeforeTheNextSend) {
  system_.waitsOutliveIcmpReports = false;
  bool stopped = false;
  system_.icmpReportStoppedWaits = [&](asio::ip::udp::socket&) { return std::exchange(stopped, false); };
  UdpServerStandIn server;
  makeLink(server.endpoint());
  send({"silent"});  // a wait armed for a reply that never comes
  runFor(50ms);
  stopped = true;
  send({"after"});
  ASSERT_TRUE(expectReply("echo:after"));
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(recorder_.failures().empty());
}

// A send that finds no way to the server, with each path error the system names.
struct PathCase {
  const char* name;
  asio::error_code error;
};

class LinkAfterAPathError : public LinkOnLoopback, public testing::WithParamInterface<PathCase> {
 protected:
  // The next `count` batches fail with the case's error before anything is sent.
  void failNextSends(int count) {
    system_.send = [](asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams) {
      if (failing > 0) {
        --failing;
        return BatchOutcome{0, failure};
      }
      return sendBatch(socket, datagrams);
    };
    failing = count;
    failure = GetParam().error;
  }

  static inline int failing = 0;
  static inline asio::error_code failure;
};

TEST_P(LinkAfterAPathError, ASourceAddressThatIsGoneGivesANewSocket) {
  int checks = 0;
  system_.isLocalAddress = [&](const asio::any_io_executor&, const asio::ip::address&) {
    ++checks;
    return false;
  };
  UdpServerStandIn server;
  makeLink(server.endpoint());
  send({"up"});
  ASSERT_TRUE(expectReply("echo:up"));
  const asio::ip::udp::endpoint first = link_->source();
  send({"silent-pending"});  // a receive awaited across the renewal
  failNextSends(1);
  send({"failed"});
  ASSERT_EQ(failuresWith(kForwardToServerFailed).size(), 1u);
  EXPECT_TRUE(failuresWith(kConnectFailed).empty());
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(opens_, 2);
  EXPECT_NE(link_->source(), first);
  EXPECT_TRUE(addresses_.contains(link_->source()));
  EXPECT_FALSE(addresses_.contains(first));
  // The next datagram goes on the new socket; the receive awaited for the silent one is
  // used by a second reply, which the pairing rule lets through.
  send({"twice"});
  ASSERT_TRUE(expectReply("echo:twice"));
  ASSERT_TRUE(expectReply("again:twice"));
  ASSERT_TRUE(server.waitForDatagrams(3));
  const std::vector<Datagram> seen = server.datagrams();
  EXPECT_EQ(seen[1].sender, first);
  EXPECT_EQ(seen[2].payload, "twice");
  EXPECT_EQ(seen[2].sender, link_->source());
  EXPECT_EQ(recorder_.failures().size(), 1u);
}

TEST_P(LinkAfterAPathError, ASourceAddressStillTheMachinesKeepsSocketAndPort) {
  int checks = 0;
  system_.isLocalAddress = [&](const asio::any_io_executor&, const asio::ip::address&) {
    ++checks;
    return true;
  };
  system_.renewalInterval = 0s;
  UdpServerStandIn server;
  makeLink(server.endpoint());
  send({"up"});
  ASSERT_TRUE(expectReply("echo:up"));
  const asio::ip::udp::endpoint first = link_->source();
  failNextSends(3);
  for (const char* lost : {"lost-1", "lost-2", "lost-3"}) send({lost});
  EXPECT_EQ(failuresWith(kForwardToServerFailed).size(), 3u);
  EXPECT_EQ(checks, 3);
  send({"back"});
  ASSERT_TRUE(expectReply("echo:back"));
  EXPECT_EQ(opens_, 1);
  EXPECT_EQ(link_->source(), first);
  EXPECT_EQ(server.datagrams().back().sender, first);
}

INSTANTIATE_TEST_SUITE_P(Errors, LinkAfterAPathError,
                         testing::Values(PathCase{"NetworkUnreachable", asio::error::network_unreachable},
                                         PathCase{"HostUnreachable", asio::error::host_unreachable},
                                         PathCase{"NetworkDown", asio::error::network_down}),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Other send errors say nothing about the source address: no check, no renewal.
TEST_F(LinkOnLoopback, ASendErrorOfAnotherKindRenewsNothing) {
  int checks = 0;
  system_.isLocalAddress = [&](const asio::any_io_executor&, const asio::ip::address&) {
    ++checks;
    return false;
  };
  system_.send = [](asio::ip::udp::socket&, std::span<const OutgoingDatagram>) {
    return BatchOutcome{0, asio::error::no_buffer_space};
  };
  UdpServerStandIn server;
  makeLink(server.endpoint());
  send({"a"});
  EXPECT_EQ(failuresWith(kForwardToServerFailed).size(), 1u);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(opens_, 1);
}

// A renewal that finds no socket: "无法连接到服务器:", the old socket kept, and the next
// datagram tries again first, at most once per renewalInterval.
TEST_F(LinkOnLoopback, ARenewalThatFailsIsTriedAgainAtMostOncePerInterval) {
  system_.isLocalAddress = [](const asio::any_io_executor&, const asio::ip::address&) { return false; };
  static int failing = 0;
  system_.send = [](asio::ip::udp::socket& socket, std::span<const OutgoingDatagram> datagrams) {
    if (failing > 0) {
      --failing;
      return BatchOutcome{0, asio::error::network_unreachable};
    }
    return sendBatch(socket, datagrams);
  };
  system_.renewalInterval = 1h;
  UdpServerStandIn server;
  makeLink(server.endpoint());
  const asio::ip::udp::endpoint first = link_->source();
  openFails_ = true;
  failing = 5;
  for (int i = 0; i < 5; ++i) send({"lost"});
  EXPECT_EQ(failuresWith(kForwardToServerFailed).size(), 5u);
  EXPECT_EQ(failuresWith(kConnectFailed).size(), 1u);
  EXPECT_EQ(opens_, 2);
  EXPECT_EQ(link_->source(), first);
  EXPECT_TRUE(addresses_.contains(first));

  // Each datagram may try once the interval has passed; the first that finds a socket goes
  // out on it.
  link_.reset();
  opens_ = 0;
  openFails_ = false;
  system_.renewalInterval = 0s;
  makeLink(server.endpoint());
  const asio::ip::udp::endpoint second = link_->source();
  openFails_ = true;
  failing = 1;
  send({"lost"});
  send({"silent-while-gone"});
  EXPECT_EQ(failuresWith(kConnectFailed).size(), 3u);
  EXPECT_EQ(opens_, 3);
  openFails_ = false;
  send({"back"});
  ASSERT_TRUE(expectReply("echo:back"));
  EXPECT_EQ(opens_, 4);
  EXPECT_NE(link_->source(), second);
  EXPECT_EQ(server.datagrams().back().sender, link_->source());
}

// A socket that goes on working is never renewed, however long it runs.
TEST_F(LinkOnLoopback, AWorkingSocketIsNeverRenewed) {
  int checks = 0;
  system_.isLocalAddress = [&](const asio::any_io_executor&, const asio::ip::address&) {
    ++checks;
    return false;
  };
  system_.renewalInterval = 0s;
  UdpServerStandIn server;
  makeLink(server.endpoint());
  for (int i = 0; i < 50; ++i) send({"ping"});
  ASSERT_TRUE(runUntil([&] { return replies_.size() == 50; }));
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(opens_, 1);
}

}  // namespace
}  // namespace mosquen
