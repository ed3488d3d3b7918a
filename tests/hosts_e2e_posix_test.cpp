// The hosts redirection and the exit clean-up, end to end: the Linux program run in a
// private mount namespace where a test file stands in for /etc/hosts, fetching its
// catalogue from the local test server; and the Windows program through Wine.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>

#include <gtest/gtest.h>

#include "support/catalogue_server.h"
#include "support/child_process.h"
#include "support/fifo_reader.h"
#include "support/hosts_run.h"
#include "support/end_to_end_test.h"

namespace mosquen::test {
namespace {

const std::string kCatalogue = hostsCatalogue(47001, 47002);

const std::string kAddFailed = "\033[31m无法更新hosts文件,请检查是否无hosts文件写入权限: ";
const std::string kRemoveFailed = "\033[31m无法清理hosts文件,请检查是否无hosts文件写入权限: ";

// The Linux program with mounts of each test's own making.
class HostsEndToEnd : public EndToEndTest {
 protected:
  HostsEndToEnd() : EndToEndTest(Build::Linux, HostsFile::OwnCopy, kCatalogue) {}

  // Starts the program after `setup` has run in its private mount namespace; in it "$1" is
  // the program, "$2" the hosts file of this test and "$3" a folder of its own.
  std::unique_ptr<ChildProcess> start(const std::string& setup) {
    writeFile(hosts(), hostsBefore_);
    const std::vector<std::string> argv = {"unshare", "--mount", "--", "sh", "-c", setup + " && exec \"$1\"",
                                           "sh", MOSQUEN_EXE, hosts(), dir_.path()};
    std::map<std::string, std::string> env{{"SSL_CERT_FILE", suiteServer().caFile()}};
    for (const char* name : kProxyVariables) env[name] = "";  // removed: traffic stays on loopback
    auto child = std::make_unique<ChildProcess>(suiteServer().inNetwork(argv), env);
    child->writeStdin("1\n1\n");
    return child;
  }

  std::string hosts() const { return dir_.file("hosts"); }

  TempDir dir_;
  std::string hostsBefore_ = kUserHosts;
};

constexpr const char* kBindHosts = "mount --bind \"$2\" /etc/hosts";

TEST_F(HostsEndToEnd, InterruptAndTerminateRemoveTheEntriesOnce) {
  const struct {
    const char* what;
    std::vector<int> signals;
  } cases[] = {
      {"interrupt", {SIGINT}},
      {"terminate", {SIGTERM}},
      {"hangup (a closing terminal)", {SIGHUP}},
      {"two quick interrupts", {SIGINT, SIGINT}},
      {"terminate, then interrupt", {SIGTERM, SIGINT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto child = start(kBindHosts);
    ASSERT_TRUE(child->waitForOutput(kRelayStarted, 60s)) << child->out() << child->err();
    EXPECT_EQ(readFile(hosts()), kAdded) << "the add has returned before the relay starts";

    for (const int signal : c.signals) child->signal(signal);
    expectExitZero(*child);

    EXPECT_EQ(readFile(hosts()), kRemoved);
    const std::string out = child->out();
    EXPECT_EQ(occurrences(out, kCleanupNotice), 1u) << out;
    EXPECT_EQ(occurrences(out, kRed), 0u) << out;
    EXPECT_LT(out.find(kRelayStarted), out.find(kCleanupNotice));
    EXPECT_EQ(child->err(), "");
  }
}

TEST_F(HostsEndToEnd, AReadOnlyHostsFileGivesBothFailureLinesAndStillExitsZero) {
  const auto child = start(std::string(kBindHosts) + " && mount -o remount,bind,ro /etc/hosts");
  ASSERT_TRUE(child->waitForOutput(kRelayStarted, 60s)) << child->out() << child->err();
  const std::string error = "open /etc/hosts: Read-only file system\033[0m\n";
  EXPECT_NE(child->out().find(kAddFailed + error), std::string::npos) << child->out();

  child->signal(SIGINT);
  expectExitZero(*child);

  const std::string out = child->out();
  EXPECT_NE(out.find(kCleanupNotice + kRemoveFailed + error), std::string::npos) << out;
  EXPECT_EQ(readFile(hosts()), kUserHosts);
}

TEST_F(HostsEndToEnd, AFullDiskLeavesTheOldFileWhole) {
  // One page of hosts text in LF lines; the CR LF it is rewritten with needs a second page,
  // which the full file system refuses half-way through the write.
  hostsBefore_.clear();
  for (int i = 0; hostsBefore_.size() < 4000; ++i)
    hostsBefore_ += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " host" + std::to_string(i) +
                    ".lan.test\n";
  ASSERT_LE(hostsBefore_.size(), 4096u);
  const auto child = start(
      "mkdir \"$3/disk\" && mount -t tmpfs -o size=64k tmpfs \"$3/disk\" && cp \"$2\" \"$3/disk/hosts\" &&"
      " { head -c 1048576 /dev/zero >\"$3/disk/fill\" 2>/dev/null; true; } && mount --bind \"$3/disk/hosts\" /etc/hosts");
  ASSERT_TRUE(child->waitForOutput(kRelayStarted, 60s)) << child->out() << child->err();
  const std::string error = "write /etc/hosts: No space left on device\033[0m\n";
  EXPECT_NE(child->out().find(kAddFailed + error), std::string::npos) << child->out();
  // The program's own view of the file, on the file system that exists only in its namespace.
  EXPECT_EQ(readFile("/proc/" + std::to_string(child->pid()) + "/root/etc/hosts"), hostsBefore_);

  child->signal(SIGTERM);
  expectExitZero(*child);
  EXPECT_NE(child->out().find(kCleanupNotice + kRemoveFailed + error), std::string::npos) << child->out();
}

// /etc as a file system of its own of 64 KiB, holding a copy of the test's hosts file and
// links to everything else in the real /etc. The rewrite's temporary and its rename then
// happen on that small file system.
constexpr const char* kSmallEtc =
    "mkdir \"$3/etc\" && mount --bind /etc \"$3/etc\" && mount -t tmpfs -o size=64k,mode=755 tmpfs /etc &&"
    " for f in \"$3\"/etc/*; do [ \"$f\" = \"$3/etc/hosts\" ] || ln -s \"$f\" /etc/; done && cp \"$2\" /etc/hosts";

// The program's /etc, kept open: it stays readable after the program (and with it the
// mount namespace that alone has this /etc) has ended.
class ProgramsEtc {
 public:
  explicit ProgramsEtc(int pid)
      : fd_(::open(("/proc/" + std::to_string(pid) + "/root/etc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~ProgramsEtc() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProgramsEtc(const ProgramsEtc&) = delete;
  ProgramsEtc& operator=(const ProgramsEtc&) = delete;
  bool open() const { return fd_ >= 0; }

  std::string read(const char* name) const {
    const int fd = ::openat(fd_, name, O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    return text;
  }

  // Writes a file until the file system is full; gives the errno that stopped it.
  int fill() const {
    const int fd = ::openat(fd_, "fill", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string block(4096, 'f');
    int e = 0;
    while (e == 0)
      if (::write(fd, block.data(), block.size()) < 0) e = errno;
    ::close(fd);
    return e;
  }

  // The names that are not links into the real /etc.
  std::set<std::string> ownNames() const {
    std::set<std::string> names;
    DIR* dir = ::fdopendir(::dup(fd_));
    if (!dir) return names;
    ::rewinddir(dir);  // the copy shares its place with the earlier ones
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && entry->d_type != DT_LNK) names.insert(name);
    }
    ::closedir(dir);
    return names;
  }

 private:
  int fd_;
};

TEST_F(HostsEndToEnd, AFullDiskAtTheCleanUpStillRemovesTheEntries) {
  const auto child = start(kSmallEtc);
  ASSERT_TRUE(child->waitForOutput(kRelayStarted, 60s)) << child->out() << child->err();
  const ProgramsEtc etc(child->pid());
  ASSERT_TRUE(etc.open());
  EXPECT_EQ(etc.read("hosts"), kAdded);
  ASSERT_EQ(etc.fill(), ENOSPC);

  child->signal(SIGINT);
  expectExitZero(*child);

  // The removal's text is shorter than the file, and fits where the file is.
  const std::string out = child->out();
  EXPECT_EQ(occurrences(out, kRed), 0u) << out;
  EXPECT_EQ(etc.read("hosts"), kRemoved);
  EXPECT_EQ(etc.ownNames(), (std::set<std::string>{"hosts", "fill"})) << "no temporary is left";
}

TEST_F(HostsEndToEnd, AnAddThatFitsNeitherWayLeavesTheFileWhole) {
  // Nearly one page of the user's lines, in the form a rewrite writes them, so that only
  // the add makes the file longer and a removal writes the same bytes again.
  hostsBefore_ = "127.0.0.1 localhost";
  for (int i = 0; hostsBefore_.size() < 4040; ++i)
    hostsBefore_ += "\r\n10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " host" + std::to_string(i);
  ASSERT_LE(hostsBefore_.size(), 4096u);
  ASSERT_GT((hostsBefore_ + kAdded.substr(kRemoved.size())).size(), 4096u);
  const auto child = start(std::string(kSmallEtc) + " && { head -c 1048576 /dev/zero >/etc/fill 2>/dev/null; true; }");
  ASSERT_TRUE(child->waitForOutput(kRelayStarted, 60s)) << child->out() << child->err();
  const ProgramsEtc etc(child->pid());
  ASSERT_TRUE(etc.open());
  const std::string error = "write /etc/hosts: No space left on device\033[0m\n";
  EXPECT_NE(child->out().find(kAddFailed + error), std::string::npos) << child->out();
  EXPECT_EQ(etc.read("hosts"), hostsBefore_);
  EXPECT_EQ(etc.ownNames(), (std::set<std::string>{"hosts", "fill"})) << "no temporary is left";

  child->signal(SIGINT);
  expectExitZero(*child);
  EXPECT_EQ(occurrences(child->out(), kRed), 1u) << "only the add's red line; the removal writes what is there\n"
                                                    << child->out();
  EXPECT_EQ(etc.read("hosts"), hostsBefore_);
  EXPECT_EQ(etc.ownNames(), (std::set<std::string>{"hosts", "fill"}));
}

// `mosquen | tee log`, then Ctrl+C, which ends tee too: the reader of the program's output
// is gone when the clean-up writes its notice. The write fails, the clean-up goes on.
TEST_F(HostsEndToEnd, AnInterruptAfterTheOutputsReaderHasGoneStillRemovesTheEntries) {
  FifoReader output(dir_.file("out"));
  ASSERT_TRUE(output.open());
  const auto child = start(std::string(kBindHosts) + " && exec >\"$3/out\"");
  ASSERT_TRUE(output.waitFor(kRelayStarted, 60s)) << output.text() << child->err();
  EXPECT_EQ(readFile(hosts()), kAdded);

  output.close();
  child->signal(SIGINT);
  expectExitZero(*child);
  EXPECT_EQ(readFile(hosts()), kRemoved);
  EXPECT_EQ(child->err(), "");
}

// The removal fails while the console blocks (a full pipe that nobody reads): neither the
// notice nor the red line may hold up the end of the process.
TEST_F(HostsEndToEnd, AFailedRemovalWithABlockedConsoleStillExitsZero) {
  FifoReader output(dir_.file("out"));
  ASSERT_TRUE(output.open());
  const auto child =
      start(std::string(kBindHosts) + " && mount -o remount,bind,ro /etc/hosts && exec >\"$3/out\"");
  ASSERT_TRUE(output.waitFor(kRelayStarted, 60s)) << output.text() << child->err();
  ASSERT_GT(output.fill('.'), 0u) << "the output pipe cannot be filled";

  child->signal(SIGINT);
  expectExitZero(*child, 10s);
  EXPECT_EQ(readFile(hosts()), kUserHosts);
}

// The Windows program through Wine, which hands an interrupt to the program's console
// control handler as Ctrl+C.
class HostsEndToEndWindows : public EndToEndTest {
 protected:
  HostsEndToEndWindows() : EndToEndTest(Build::Windows, HostsFile::OwnCopy, kCatalogue) {}
};

TEST_F(HostsEndToEndWindows, CtrlCRemovesTheEntriesOnce) {
  for (const int interrupts : {1, 2}) {
    SCOPED_TRACE(std::to_string(interrupts) + " interrupt(s)");
    writeFile(program_->hostsFile(), kUserHosts);
    const auto child = program_->start(trustingTestCa());
    child->writeStdin("1\r\n1\r\n");
    ASSERT_TRUE(child->waitForOutput(kRelayStarted, 120s)) << child->out() << child->err();
    EXPECT_EQ(readFile(program_->hostsFile()), kAdded);

    for (int i = 0; i < interrupts; ++i) child->signal(SIGINT);
    expectCleanedUpOnce(*child, program_->hostsFile());
  }
}

}  // namespace
}  // namespace mosquen::test
