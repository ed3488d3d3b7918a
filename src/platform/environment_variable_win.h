// Reading an environment variable through the Windows API (Windows only).
#pragma once

#include <optional>
#include <string>

namespace mosquen {

// The variable's value; nullopt when it is not set (set to the empty text is set).
std::optional<std::wstring> environmentVariable(const wchar_t* name);

}  // namespace mosquen
