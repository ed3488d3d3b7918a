#include "catalogue/load_config.h"

#include "platform/https_get.h"

namespace mosquen {

std::string catalogueAddress() { return std::string("https://") + MOSQUEN_CATALOGUE_HOST + "/Zelvik/mosquen.ini"; }

LoadResult loadConfigFromURL(const std::string& url) {
  Config config;
  CatalogueParser parser(config);
  MaybeError error = httpsGet(url, [&](std::string_view chunk) { parser.feed(chunk); });
  if (error) return {std::nullopt, std::move(error)};
  return {std::move(config), std::nullopt};
}

}  // namespace mosquen
