// The start of a run, end to end: the greeting, the catalogue fetch and its failure line,
// for the Linux program and (through Wine) the Windows one.
#include <csignal>

#include <gtest/gtest.h>

#include "support/end_to_end_test.h"

namespace mosquen::test {
namespace {

const std::string kCatalogue =
    "[zelvik]\r\n"
    "LISTEN_IP=127.0.0.1\r\n"
    "Server_List=上海,广州\r\n"
    "Game_List=全境封锁\r\n";
const std::string kServerMenu = "请选择服务器:\n1) 上海\n2) 广州\n请选择一个选项 (1-2): ";
const std::string kLoadFailed = "\033[31m无法加载配置文件,请检查网络是否正常\033[0m\n";

class StartOfRunTest : public EachBuildEndToEndTest {};

TEST_P(StartOfRunTest, GreetsThenShowsTheMenuOrTheFetchFailure) {
  using Certificate = CatalogueServer::Certificate;
  const struct {
    const char* what;
    std::optional<Certificate> server;  // none: nothing listens
    std::string after;                  // the output after the greeting
  } cases[] = {
      {"nothing listening", std::nullopt, kLoadFailed},
      {"a certificate from an untrusted CA", Certificate::Unrelated, kLoadFailed},
      // Input has ended at the prompt: a line feed, and the run is over.
      {"the catalogue", Certificate::Test, kServerMenu + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CatalogueServer> server;
    if (c.server) {
      server = site_->serve(kCatalogue, *c.server);
      ASSERT_TRUE(server->running()) << server->error();
    }
    EXPECT_EQ(runToEndOfInput(), std::string(kStartOfRun) + c.after);
  }
}

TEST_P(StartOfRunTest, InterruptAtThePromptEndsTheRunAtOnceAndLeavesTheHostsFile) {
  const auto server = site_->serve(kCatalogue);
  ASSERT_TRUE(server->running()) << server->error();
  const std::string hostsBefore = readFile(program_->hostsFile());
  // On Linux a hangup (a closing terminal) too.
  std::vector<int> signals = {SIGINT};
  if (GetParam() == Build::Linux) signals.push_back(SIGHUP);
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    const auto child = program_->start(trustingTestCa());
    ASSERT_TRUE(child->waitForOutput(kServerMenu, 60s)) << child->out() << child->err();

    child->signal(signal);
    const auto status = child->wait(30s);
    ASSERT_TRUE(status) << "the signal did not end the program";
    // Nothing is registered yet: the system's default action ends the process. (Wine's
    // default handler exits with a status of its own choosing, so only Linux is pinned.)
    if (GetParam() == Build::Linux) {
      EXPECT_FALSE(status->exited);
      EXPECT_EQ(status->code, signal);
    }
    child->waitForEndOfOutput(5s);
    EXPECT_EQ(child->out(), std::string(kStartOfRun) + kServerMenu);
    EXPECT_EQ(readFile(program_->hostsFile()), hostsBefore);
  }
}

MOSQUEN_FOR_EACH_BUILD(StartOfRunTest);

}  // namespace
}  // namespace mosquen::test
