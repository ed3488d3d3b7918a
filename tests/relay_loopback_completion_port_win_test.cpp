// The Windows relay waits for datagrams through the I/O completion port alone: it runs
// no thread beyond its own, and Asio's select() reactor, which would run one of its own,
// is never created.
#include <windows.h>
#include <tlhelp32.h>

#include <asio/detail/select_reactor.hpp>
#include <gtest/gtest.h>

#include <optional>

#include "platform/win32_win.h"
#include "support/udp_stand_ins.h"

namespace mosquen::test {
namespace {

// The threads of this process, as the system lists them.
std::size_t threadsOfThisProcess() {
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  return count;
}

class RelayCompletionPort : public RelayOnLoopback {};

// The relay's threads are the loop's (here a thread of the test) and the two samplers'.
TEST_F(RelayCompletionPort, RelayingStartsOnlyTheRelaysOwnThreadsAndNoSelectReactor) {
  UdpServerStandIn server;
  const std::size_t before = threadsOfThisProcess();
  ASSERT_GT(before, 0u);
  startRelay(server);
  // The samplers' threads run once the first speed line is out.
  ASSERT_TRUE(recorder_.waitForSpeedLine("\r上传速度: 0.00 KB/s, 下载速度: 0.00 KB/s"));
  std::vector<std::unique_ptr<UdpClientStandIn>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<UdpClientStandIn>(listen_));
  EXPECT_EQ(threadsOfThisProcess(), before + 3) << "before the first datagrams";

  for (char round = '0'; round < '5'; ++round) {
    const std::string payload{'r', round};
    for (auto& client : clients) client->send(payload);
    for (auto& client : clients) expectReply(*client, std::string("echo:").append(payload));
  }
  // A link with more replies than it awaits, and datagrams longer than a slot.
  const std::string longer(5000, 'l');
  std::string longerEcho = "echo:";
  longerEcho.append(longer, 0, 4096 - longerEcho.size());
  clients[0]->send("twice");
  expectReply(*clients[0], "echo:twice");
  clients[0]->send(longer);
  expectReply(*clients[0], "again:twice");
  clients[0]->send("silent");
  expectReply(*clients[0], longerEcho);

  EXPECT_EQ(threadsOfThisProcess(), before + 3) << "after relaying";
  EXPECT_FALSE(asio::has_service<asio::detail::select_reactor>(relay_->context()));
}

// A server's port that was closed for a while: ICMP reports on the links (which Wine hands
// over) are met without a readiness wait either.
TEST_F(RelayCompletionPort, ICMPReportsOnLinksStartNoSelectReactor) {
  std::optional<UdpServerStandIn> server;
  server.emplace();
  const unsigned short port = server->endpoint().port();
  startRelay(*server);
  std::vector<std::unique_ptr<UdpClientStandIn>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<UdpClientStandIn>(listen_));
  for (auto& client : clients) client->send("first");
  for (auto& client : clients) expectReply(*client, "echo:first");
  server.reset();
  for (auto& client : clients) client->send("lost");
  EXPECT_FALSE(clients[0]->receive(300ms));
  server.emplace(port);
  for (auto& client : clients) client->send("back");
  for (auto& client : clients) expectReply(*client, "echo:back");
  EXPECT_FALSE(asio::has_service<asio::detail::select_reactor>(relay_->context()));
}

}  // namespace
}  // namespace mosquen::test
