#include "support/udp_stand_ins.h"

namespace mosquen::test {

bool underWine() { return false; }

}  // namespace mosquen::test
