// Errors the system reports by number, in the system's own words.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mosquen {

// The system's reason for an errno / GetLastError / WSA code, as the platform words it.
std::string systemReason(int code);

// "<op> <path>: <reason>", the form file-step errors take.
Error fileError(std::string_view op, std::string_view path, int code);

// The same with a reason of the program's own.
Error stepError(std::string_view op, std::string_view path, std::string_view reason);

}  // namespace mosquen
