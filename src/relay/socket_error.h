// Socket-layer errors as the user sees them.
//
// Their texts name the step, the network and the address before the reason ("dial udp
// 1.2.3.4:5: ...", "listen udp :3074: ...", "read udp ...", "write udp ..."), the shape
// of this tool's red lines: players and whoever helps them can tell from one line which
// socket failed at which step, and search for it.
#pragma once

#include <asio/error_code.hpp>

#include "base/error.h"

namespace mosquen {

// The platform's own wording of `ec` (on Windows through the system's Unicode messages,
// so Chinese systems do not show mangled code-page text).
Error errorFrom(const asio::error_code& ec);

// "<context>: <the platform's wording>".
Error errorFrom(std::string_view context, const asio::error_code& ec);

}  // namespace mosquen
