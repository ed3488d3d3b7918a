#include "catalogue/load_config.h"

#include <new>

#include "platform/https_get.h"

namespace mosquen {

namespace {

// Thrown by the receiver to stop the transfer once the body has passed the bound; the
// fetch carries it out to loadConfig, which alone catches it.
struct BodyTooLarge {};

}  // namespace

std::string catalogueAddress() { return std::string("https://") + MOSQUEN_CATALOGUE_HOST + "/Zelvik/mosquen.ini"; }

LoadResult loadConfigFromURL(const std::string& url) {
  return loadConfig([&](const std::function<void(std::string_view)>& onBody) { return httpsGet(url, onBody); });
}

LoadResult loadConfig(const BodyFetch& fetch) {
  try {
    Config config;
    CatalogueParser parser = config.Parse();
    std::size_t taken = 0;
    MaybeError error = fetch([&](std::string_view chunk) {
      if (chunk.size() > kMaxCatalogueBytes - taken) throw BodyTooLarge{};
      taken += chunk.size();
      parser.feed(chunk);
    });
    if (error) return {std::nullopt, std::move(error)};
    return {std::move(config), std::nullopt};
  } catch (const BodyTooLarge&) {
    return {std::nullopt, Error{"response body larger than " + std::to_string(kMaxCatalogueBytes >> 20) + " MiB"}};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, Error{"out of memory while fetching the catalogue"}};
  }
}

}  // namespace mosquen
