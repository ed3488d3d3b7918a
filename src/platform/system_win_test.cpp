#include "platform/system.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace mosquen {
namespace {

TEST(NoRoomOrIoErrorTest, FullDiskAndQuotaOnly) {
  for (const DWORD code : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_HANDLE_DISK_FULL}, DWORD{1295} /* ERROR_DISK_QUOTA_EXCEEDED */})
    EXPECT_TRUE(isNoRoomOrIoError(static_cast<int>(code))) << code;
  for (const DWORD code : {DWORD{0}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION},
                           DWORD{ERROR_WRITE_PROTECT}, DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_INVALID_HANDLE},
                           DWORD{ERROR_LOCK_VIOLATION}, DWORD{ERROR_INVALID_PARAMETER}})
    EXPECT_FALSE(isNoRoomOrIoError(static_cast<int>(code))) << code;
}

}  // namespace
}  // namespace mosquen
