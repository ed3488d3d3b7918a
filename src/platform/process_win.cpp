#include "platform/process.h"

#include <windows.h>

namespace mosquen {

void exitNow(int status) {
  // TerminateProcess, not ExitProcess: no DLL detach or atexit code runs while other
  // threads may still hold the C runtime's locks.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace mosquen
