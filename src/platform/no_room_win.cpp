#include "platform/no_room.h"

#include <windows.h>

namespace mosquen {

namespace {

constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in MinGW's headers

}  // namespace

bool isNoRoom(int code) {
  const auto c = static_cast<DWORD>(code);
  return c == ERROR_DISK_FULL || c == ERROR_HANDLE_DISK_FULL || c == kDiskQuotaExceeded;
}

}  // namespace mosquen
