// Whether a write failed for want of room on the disk.
#pragma once

namespace mosquen {

// True for a system error code (errno, GetLastError) that says the disk had no room for
// the bytes or could not take them: a full disk or a used-up quota, and on POSIX systems
// an I/O error (EIO), which a full network or FUSE file system may give. A file
// replaced through a new file then is rewritten in place, which needs no new room when
// the new text is not longer than the old.
bool isNoRoom(int code);

}  // namespace mosquen
