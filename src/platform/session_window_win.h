// A hidden top-level window that hears the end of the Windows session. A process that
// loads user32.dll or gdi32.dll (WinHTTP does) gets no logoff or shutdown console event;
// Windows tells it through WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows
// instead, hidden ones included.
#pragma once

#include <windows.h>

#include <future>
#include <thread>

#include "platform/exit_notifications.h"

namespace mosquen {

// The window's class name, by which it can be found.
inline constexpr wchar_t kSessionWindowClass[] = L"mosquen.SessionWindow";

// While the session window lives, its own thread answers the question whether the
// session may end with yes, and hands the end of the session to `notifications` as a
// terminate, held there until their release(); meanwhile the shutdown screen shows a
// short reason. Destroying it stops the thread and the window; whoever holds it releases
// `notifications` first.
class SessionWindow {
 public:
  // Returns once the window is up, or could not be made (then there is none: without a
  // display driver, under Wine, there is no window to make).
  explicit SessionWindow(ExitNotifications& notifications);
  ~SessionWindow();
  SessionWindow(const SessionWindow&) = delete;
  SessionWindow& operator=(const SessionWindow&) = delete;

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run(std::promise<HWND>& made);

  ExitNotifications& notifications_;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace mosquen
