// Test seams of the Windows whole-file rewrite (Windows only).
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

// While one lives, a replace ends the process with status kReplaceCutShortExit between
// the renames that ReplaceFileW makes: the file renamed to its backup's name, the new text
// still under the temporary's. A process ended there (killed, the power gone) leaves this.
inline constexpr unsigned kReplaceCutShortExit = 75;
class ScopedReplaceCutShort {
 public:
  ScopedReplaceCutShort();
  ~ScopedReplaceCutShort();
  ScopedReplaceCutShort(const ScopedReplaceCutShort&) = delete;
  ScopedReplaceCutShort& operator=(const ScopedReplaceCutShort&) = delete;
};

}  // namespace mosquen
