// What the console's writers are: something that takes a text to write.
#pragma once

#include <functional>
#include <string_view>

namespace mosquen {

using TextWriter = std::function<void(std::string_view)>;

}  // namespace mosquen
