#include "platform/session_window_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/signals.h"

namespace mosquen {
namespace {

using namespace std::chrono_literals;

// Without a display driver (Wine in a prefix that has none) no window can be made at all.
bool windowsCanBeMade() {
  const HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

constexpr const char* kNoWindows =
    "no window can be made here; under Wine: wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f";

HWND sessionWindow() { return FindWindowW(kSessionWindowClass, nullptr); }

TEST(SessionWindowTest, LivesAsLongAsTheRegistration) {
  if (!windowsCanBeMade()) GTEST_SKIP() << kNoWindows;
  EXPECT_EQ(sessionWindow(), nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      ExitSignals signals;
      const HWND window = sessionWindow();
      ASSERT_NE(window, nullptr);
      EXPECT_FALSE(IsWindowVisible(window));
      EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow()) << "not a top-level window";
      // Closing it is for its owner only.
      DWORD_PTR result = 1;
      EXPECT_NE(SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, &result), 0);
      EXPECT_EQ(sessionWindow(), window);
    }
    EXPECT_EQ(sessionWindow(), nullptr);
  }
}

TEST(SessionWindowTest, TheEndOfTheSessionIsOneTerminateHeldUntilTheRegistrationEnds) {
  if (!windowsCanBeMade()) GTEST_SKIP() << kNoWindows;
  std::optional<ExitSignals> signals(std::in_place);
  const HWND window = sessionWindow();
  ASSERT_NE(window, nullptr);

  // The question, and an end called off, are answered and start nothing.
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  EXPECT_EQ(signals->wait(0ms), std::nullopt);

  // The end, from another thread as Windows sends it; bounded, so a hold that never ends
  // fails the test.
  std::atomic<bool> answered{false};
  LRESULT sent = 0;
  std::thread sender([&] {
    DWORD_PTR result = 1;
    sent = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &result);
    answered = true;
  });
  EXPECT_EQ(signals->wait(10s), std::optional<int>(15));

  // The window's thread is held: a second end gets no answer while the registration lives.
  DWORD_PTR result = 1;
  EXPECT_EQ(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 200, &result), 0);
  EXPECT_FALSE(answered);
  EXPECT_EQ(signals->wait(0ms), std::optional<int>(15));

  signals.reset();
  sender.join();
  EXPECT_NE(sent, 0) << "the held end was not answered when the registration ended";
  EXPECT_EQ(sessionWindow(), nullptr);

  // Nothing is left over for the next registration.
  ExitSignals next;
  EXPECT_EQ(next.wait(0ms), std::nullopt);
}

}  // namespace
}  // namespace mosquen
