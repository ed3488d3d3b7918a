// Relay start-up: resolve the addresses, open the listening socket, announce, relay.
#pragma once

#include <string>

#include "catalogue/config.h"

namespace mosquen {

// Runs the relay on the calling thread; returns when start-up failed (after its red
// line) or the receive loop has ended.
void startUDPRelay(const Config& config, const std::string& serverName, const std::string& gameName);

}  // namespace mosquen
