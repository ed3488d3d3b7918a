// UTF-8 <-> UTF-16 conversion for the Windows API (Windows build only).
#pragma once

#include <string>
#include <string_view>

namespace mosquen {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace mosquen
