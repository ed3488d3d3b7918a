// An error as a value: the text the user sees after a failure message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mosquen {

struct Error {
  std::string text;
};

// "No error" is an empty optional.
using MaybeError = std::optional<Error>;

// The system's reason for an errno / GetLastError / WSA code, as the platform words it.
std::string systemReason(int code);

// "<op> <path>: <reason>", the form file-step errors take.
Error fileError(std::string_view op, std::string_view path, int code);

}  // namespace mosquen
