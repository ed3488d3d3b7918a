// Reading a file whole, and replacing its content whole without ever leaving it cut short.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mosquen {

struct FileRead {
  std::string content;  // the bytes as they are
  MaybeError error;     // "open <path>: ..." or "read <path>: ..."
};

// The reason given for a path that is not a regular file.
inline constexpr std::string_view kNotARegularFile = "Not a regular file";

// Reads a regular file (or one a link leads to). Anything else is refused without waiting
// on it: a FIFO, a device or a pipe with "read <path>: Not a regular file"; a folder, and
// what the system will not open (a socket), with the system's reason.
FileRead readWholeFile(const std::string& path);

// Makes `content` the file's whole content. The file is opened for writing first, so a
// file we may not write is refused ("open <path>: ..."); a missing file is created (POSIX
// mode 0644). The new text goes to a temporary file in the same folder, flushed to disk,
// which then takes the file's place in one step, keeping its mode, owner, extended
// attributes and ACL (POSIX) or its security descriptor (Windows). Where the file cannot be
// replaced like that (a mount point, a file with other hard links, a folder we may not
// write, a file another program holds open, no free name for a temporary beside it, an
// attribute that cannot be carried over, no room on the disk for the new file: see
// no_room.h), it is rewritten in place, and if that write breaks off the old content is
// written back. On failure the file keeps its old content and no temporary file is left;
// the error reads "<step> <path>: <reason>". Temporaries are named "<file>.mosquen-...";
// those a killed writer left behind are removed by the next call.
MaybeError replaceWholeFile(const std::string& path, std::string_view content);

}  // namespace mosquen
