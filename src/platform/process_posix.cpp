#include "platform/process.h"

#include <unistd.h>

namespace mosquen {

void exitNow(int status) { ::_exit(status); }

}  // namespace mosquen
