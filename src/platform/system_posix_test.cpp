#include "platform/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "support/open_file_limit.h"

namespace mosquen {
namespace {

TEST(NoRoomOrIoErrorTest, FullDiskQuotaAndIoErrorsOnly) {
  for (const int code : {ENOSPC, EDQUOT, EIO}) EXPECT_TRUE(isNoRoomOrIoError(code)) << code;
  // Refusals and limits that the in-place way would meet just the same, or that say
  // nothing about room.
  for (const int code : {0, EACCES, EPERM, EROFS, EFBIG, EBUSY, EXDEV, EINTR, EBADF, EINVAL})
    EXPECT_FALSE(isNoRoomOrIoError(code)) << code;
}

// With every other descriptor taken, the spares are what lets the next opens succeed.
TEST(SpareDescriptorsTest, ReleasedSparesServeOpensAfterTheLimitIsReached) {
  SpareDescriptors spares(4);
  ASSERT_EQ(spares.held(), 4);
  std::vector<int> flood;
  const test::OpenFileLimit limit(200);
  ASSERT_TRUE(limit.ok());
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) flood.push_back(fd);
  EXPECT_LT(::open("/dev/null", O_RDONLY), 0);

  spares.release();
  EXPECT_EQ(spares.held(), 0);
  std::vector<int> after;
  for (int i = 0; i < 4; ++i) after.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (const int fd : after) EXPECT_GE(fd, 0);

  for (const int fd : flood) ::close(fd);
  for (const int fd : after) if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace mosquen
