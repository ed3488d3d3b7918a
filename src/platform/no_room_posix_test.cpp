#include "platform/no_room.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mosquen {
namespace {

TEST(NoRoomTest, FullDiskQuotaAndIoErrorsOnly) {
  for (const int code : {ENOSPC, EDQUOT, EIO}) EXPECT_TRUE(isNoRoom(code)) << code;
  // Refusals and limits that the in-place way would meet just the same, or that say
  // nothing about room.
  for (const int code : {0, EACCES, EPERM, EROFS, EFBIG, EBUSY, EXDEV, EINTR, EBADF, EINVAL})
    EXPECT_FALSE(isNoRoom(code)) << code;
}

}  // namespace
}  // namespace mosquen
