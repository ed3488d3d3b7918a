// An error as a value: the text the user sees after a failure message.
#pragma once

#include <optional>
#include <string>

namespace mosquen {

struct Error {
  std::string text;
};

// "No error" is an empty optional.
using MaybeError = std::optional<Error>;

}  // namespace mosquen
