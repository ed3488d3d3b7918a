#include "hosts/rewrite_hosts.h"

#include "hosts/domain_claims.h"

namespace mosquen {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // CR LF is one line end; a CR elsewhere is part of the line.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

std::string redirectEntry(std::string_view listenIP, std::string_view domain) {
  std::string entry;
  entry.append(listenIP).append(" ").append(domain).append(" ").append(kHostsMarker);
  return entry;
}

std::string rewriteHosts(std::string_view text, std::string_view listenIP,
                         const std::vector<std::string>& domains, bool remove) {
  // Our own working list: a domain leaves it once it has claimed a line.
  DomainClaims unclaimed(domains);

  std::vector<std::string> kept;
  for (const std::string_view line : splitLines(text)) {
    if (const auto match = unclaimed.claim(line)) {
      if (!remove) kept.push_back(redirectEntry(listenIP, domains[*match]));
      continue;
    }
    if (line.empty()) continue;
    if (remove && line.find(kHostsMarker) != std::string_view::npos) continue;
    kept.emplace_back(line);
  }
  if (!remove)
    for (std::size_t i = 0; i < domains.size(); ++i)
      if (!domains[i].empty() && !unclaimed.claimed(i)) kept.push_back(redirectEntry(listenIP, domains[i]));

  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += "\r\n";
    out += kept[i];
  }
  return out;
}

}  // namespace mosquen
