#include "flow/user_selections.h"

#include "catalogue/schema.h"

namespace mosquen {

std::optional<UserSelections> getUserSelections(const Config& config, CharSource& in, const TextWriter& out) {
  const auto servers = splitCommaList(config.value(kGlobalSection, kServerListKey));
  const auto games = splitCommaList(config.value(kGlobalSection, kGameListKey));
  auto server = getSelectedValue(kServerTitle, servers, in, out);
  if (!server) return std::nullopt;
  auto game = getSelectedValue(kGameTitle, games, in, out);
  if (!game) return std::nullopt;
  return UserSelections{std::move(*server), std::move(*game)};
}

}  // namespace mosquen
