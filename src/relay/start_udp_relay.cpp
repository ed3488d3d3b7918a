#include "relay/start_udp_relay.h"

namespace mosquen {

void startUDPRelay(const Config&, const std::string&, const std::string&) {}

}  // namespace mosquen
