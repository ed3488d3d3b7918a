// Fetching the catalogue over HTTPS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "catalogue/config.h"

namespace mosquen {

// "https://<host>/Zelvik/mosquen.ini", with the host fixed when the program is built.
std::string catalogueAddress();

struct LoadResult {
  std::optional<Config> config;  // set whenever any response arrived, whatever its status
  MaybeError error;              // set when the request failed
};

// One GET of `url`; the body is parsed as it arrives.
LoadResult loadConfigFromURL(const std::string& url);

}  // namespace mosquen
