#include "platform/console_pause.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "base/console_input.h"
#include "platform/console.h"

namespace mosquen {

static_assert(kVkShift == VK_SHIFT && kVkControl == VK_CONTROL && kVkMenu == VK_MENU && kVkCapital == VK_CAPITAL &&
              kVkLeftWin == VK_LWIN && kVkRightWin == VK_RWIN && kVkNumLock == VK_NUMLOCK && kVkScroll == VK_SCROLL &&
              kVkLeftShift == VK_LSHIFT && kVkRightMenu == VK_RMENU);

namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// True when no other process is attached to the console: nobody keeps its window open
// once this one has ended. A shell that started the program and waits for it is on the list.
bool consoleServesUsAlone() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, static_cast<DWORD>(std::size(processes))) == 1;
}

// Returns at the first key that ends the pause, or when the console cannot be read.
void waitForKey(HANDLE in) {
  // A read that keeps coming back with nothing is a console that has gone.
  constexpr int kMaxEmptyReads = 100;
  int emptyReads = 0;
  INPUT_RECORD records[16];
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleInputW(in, records, static_cast<DWORD>(std::size(records)), &n)) return;
    if (n == 0) {
      if (++emptyReads >= kMaxEmptyReads) return;
      continue;
    }
    emptyReads = 0;
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      if (endsPause({key.bKeyDown != FALSE, key.wVirtualKeyCode})) return;
    }
  }
}

}  // namespace

void pauseIfConsoleIsOurs(std::string_view prompt) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isConsole(in) || !isConsole(out) || !consoleServesUsAlone()) return;
  // Keys typed ahead (a second Enter after the last choice) must not end the pause unseen.
  FlushConsoleInputBuffer(in);
  // A line without its end (the speed line) is closed first.
  CONSOLE_SCREEN_BUFFER_INFO info;
  const bool midLine = GetConsoleScreenBufferInfo(out, &info) && info.dwCursorPosition.X != 0;
  std::string line = midLine ? "\n" : "";
  line += prompt;
  writeStdout(line);
  waitForKey(in);
  writeStdout("\n");
}

}  // namespace mosquen
