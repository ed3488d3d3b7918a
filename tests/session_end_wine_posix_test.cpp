// The Windows program under Wine when the session ends (a logoff or a shutdown), end to
// end. Wine's `wineboot --end-session --shutdown`, which its ExitWindowsEx runs, sends every
// top-level window WM_QUERYENDSESSION and WM_ENDSESSION and ends each such process once its
// handler returns; it sends no logoff or shutdown console event. The program hears it
// through its hidden window and cleans up as on Ctrl+C.
#include <gtest/gtest.h>

#include "support/catalogue_server.h"
#include "support/child_process.h"
#include "support/program_under_test.h"

namespace mosquen::test {
namespace {

const std::string kCatalogue =
    "[zelvik]\r\n"
    "LISTEN_IP=127.0.0.1\r\n"
    "Server_List=测试服\r\n"
    "Game_List=测试游戏\r\n"
    "[测试服]\r\n"
    "IP=127.0.0.1\r\n"
    "DPORT=47032\r\n"
    "Sponsor=nobody\r\n"
    "[测试游戏]\r\n"
    "SPORT=47031\r\n"
    "Domain=a.example.test,b.example.test\r\n";

const std::string kUserHosts = "127.0.0.1 localhost\n\n::1 localhost ip6-localhost\n";
const std::string kAdded =
    "127.0.0.1 localhost\r\n::1 localhost ip6-localhost\r\n"
    "127.0.0.1 a.example.test #MSQ_K\r\n127.0.0.1 b.example.test #MSQ_K";
const std::string kRemoved = "127.0.0.1 localhost\r\n::1 localhost ip6-localhost";

const std::string kRelayStarted = "开始转发: ";
const std::string kCleanupNotice = "\n退出中，清理hosts文件...\n";
const std::string kRed = "\033[31m";

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

class SessionEndWine : public testing::Test {
 protected:
  // The session's end takes every Wine process of the prefix with it: a site of its own.
  static void SetUpTestSuite() { site_ = std::make_unique<EndToEndSite>(); }
  static void TearDownTestSuite() { site_.reset(); }

  void SetUp() override {
    if (const std::string why = site_->skipReason(Build::Windows, true); !why.empty()) GTEST_SKIP() << why;
    program_ = &site_->program(Build::Windows);
  }

  static inline std::unique_ptr<EndToEndSite> site_;
  ProgramUnderTest* program_ = nullptr;
};

TEST_F(SessionEndWine, EndingTheSessionRemovesTheEntriesOnceAndExitsZero) {
  const auto server = site_->serve(kCatalogue);
  ASSERT_TRUE(server->running()) << server->error();
  writeFile(program_->hostsFile(), kUserHosts);
  const auto child = program_->start({testCertificates().caFile});
  child->writeStdin("1\r\n1\r\n");
  ASSERT_TRUE(child->waitForOutput(kRelayStarted, 120s)) << child->out() << child->err();
  EXPECT_EQ(readFile(program_->hostsFile()), kAdded);

  // The Wine processes wineboot starts (the desktop's explorer.exe) outlive it: they must
  // not hold the test's pipes open.
  const TempDir dir;
  const RunResult ended =
      runProgram({"sh", "-c", "exec wineboot --end-session --shutdown >\"$1\" 2>&1", "sh", dir.file("wineboot")}, {},
                 120s);
  ASSERT_TRUE(ended.status) << "wineboot still runs:\n" << readFile(dir.file("wineboot"));

  const auto status = child->wait(60s);
  ASSERT_TRUE(status) << "still running; output:\n" << child->out();
  EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
  EXPECT_EQ(status->code, 0);
  child->waitForEndOfOutput(5s);
  EXPECT_EQ(readFile(program_->hostsFile()), kRemoved);
  const std::string out = child->out();
  EXPECT_EQ(occurrences(out, kCleanupNotice), 1u) << out;
  EXPECT_EQ(occurrences(out, kRed), 0u) << out;
  EXPECT_LT(out.find(kRelayStarted), out.find(kCleanupNotice)) << out;
}

}  // namespace
}  // namespace mosquen::test
