// A test seam of the Windows whole-file rewrite (Windows only).
#pragma once

namespace mosquen {

// While one lives, the rewrite's opens for writing refuse a file that has the read-only
// attribute with ERROR_ACCESS_DENIED, as Windows does even to an administrator's process.
// Wine run by root lets such opens through, which would hide how the rewrite deals with
// the attribute.
class ScopedReadOnlyRefusal {
 public:
  ScopedReadOnlyRefusal();
  ~ScopedReadOnlyRefusal();
  ScopedReadOnlyRefusal(const ScopedReadOnlyRefusal&) = delete;
  ScopedReadOnlyRefusal& operator=(const ScopedReadOnlyRefusal&) = delete;
};

}  // namespace mosquen
