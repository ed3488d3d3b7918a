#include "platform/session_window_win.h"

namespace mosquen {

static_assert(kWmQueryEndSession == WM_QUERYENDSESSION && kWmEndSession == WM_ENDSESSION);

namespace {

// Posted by the owner: the window ends itself and its thread.
constexpr UINT kStopMessage = WM_APP;

// Shown on the shutdown screen while the removal holds the session's end.
constexpr wchar_t kShutdownReason[] = L"正在清理hosts文件";

}  // namespace

SessionWindow::SessionWindow(ExitNotifications& notifications) : notifications_(notifications) {
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  thread_ = std::thread([this, &made] { run(made); });
  window_ = window.get();
}

SessionWindow::~SessionWindow() {
  if (window_) PostMessageW(window_, kStopMessage, 0, 0);
  thread_.join();
}

void SessionWindow::run(std::promise<HWND>& made) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kSessionWindowClass;
  // A second window in one process finds the class registered already.
  RegisterClassExW(&windowClass);
  // Top-level, not message-only: those hear no end of session. No WS_VISIBLE: hidden.
  const HWND window =
      CreateWindowExW(0, kSessionWindowClass, L"mosquen", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  made.set_value(window);
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

LRESULT CALLBACK SessionWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<SessionWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kStopMessage:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      return 0;  // only the owner ends the window
  }
  const ControlAction action = sessionAction(message, wParam != 0);
  switch (action.answer) {
    case ControlAnswer::NotOurs:
      return DefWindowProcW(window, message, wParam, lParam);
    case ControlAnswer::AnswerAtOnce:
      return message == WM_QUERYENDSESSION ? TRUE : 0;
    case ControlAnswer::HoldUntilExit:
      // Windows may end the process as soon as this returns.
      ShutdownBlockReasonCreate(window, kShutdownReason);
      self->notifications_.take(action);
      ShutdownBlockReasonDestroy(window);
      return 0;
  }
  return 0;
}

}  // namespace mosquen
