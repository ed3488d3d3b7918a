// Socket-layer errors as the user sees them.
#pragma once

#include <asio/error_code.hpp>

#include "platform/error.h"

namespace mosquen {

// The platform's own wording of `ec` (on Windows through the system's Unicode messages,
// so Chinese systems do not show mangled code-page text).
Error errorFrom(const asio::error_code& ec);

// "<context>: <the platform's wording>".
Error errorFrom(std::string_view context, const asio::error_code& ec);

// An ICMP unreachable report left on a UDP socket by an earlier send. It carries no
// datagram and says nothing about the operation that met it.
bool isIcmpReport(const asio::error_code& ec);

}  // namespace mosquen
