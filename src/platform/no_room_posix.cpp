#include "platform/no_room.h"

#include <cerrno>

namespace mosquen {

bool isNoRoom(int code) { return code == ENOSPC || code == EDQUOT || code == EIO; }

}  // namespace mosquen
