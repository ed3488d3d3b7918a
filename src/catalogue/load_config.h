// Fetching the catalogue over HTTPS.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "catalogue/config.h"

namespace mosquen {

// "https://<host>/Zelvik/mosquen.ini", with the host fixed when the program is built.
std::string catalogueAddress();

// The most body bytes a fetch takes; a longer body fails the fetch. A catalogue is a few
// KB: the bound leaves it room to grow ten-thousandfold, takes the hardening suite's 50 MB
// line, and keeps what a server can make the program hold (parsed, up to about 13 bytes of
// memory per byte of body, docs/reliability.md) below what a player's PC has.
inline constexpr std::size_t kMaxCatalogueBytes = std::size_t{64} << 20;

struct LoadResult {
  std::optional<Config> config;  // set whenever any response arrived, whatever its status
  MaybeError error;              // set when the request failed
};

// One GET of `url`; the body is parsed as it arrives. A body past kMaxCatalogueBytes, or
// memory that runs out during the fetch, fails it like a request that got no response.
LoadResult loadConfigFromURL(const std::string& url);

// The fetch of a body: hands each piece to `onBody`, gives the request's error.
using BodyFetch = std::function<MaybeError(const std::function<void(std::string_view)>& onBody)>;

// loadConfigFromURL over any fetch (tests feed bodies through it).
LoadResult loadConfig(const BodyFetch& fetch);

}  // namespace mosquen
