#include <windows.h>

#include "support/udp_stand_ins.h"

namespace mosquen::test {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace mosquen::test
