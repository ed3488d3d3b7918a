// The hosts rewrite written the plain way, step by step as its contract reads: for each
// line the working list is tried in list order, and a domain that claims a line is taken
// out of the list. Slow (lines x domains), for checking the real one against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosts/rewrite_hosts.h"

namespace mosquen::test {

inline std::string rewriteHostsPlainly(std::string_view text, std::string_view listenIP,
                                       const std::vector<std::string>& domains, bool remove) {
  std::vector<std::string> working;
  for (const std::string& d : domains)
    if (!d.empty()) working.push_back(d);
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t lf = text.find('\n');
    std::string line(text.substr(0, lf));
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    bool matched = false;
    for (std::size_t i = 0; i < working.size(); ++i) {
      if (line.find(working[i]) == std::string::npos) continue;
      if (!remove) kept.push_back(redirectEntry(listenIP, working[i]));
      working.erase(working.begin() + static_cast<std::ptrdiff_t>(i));
      matched = true;
      break;
    }
    if (matched || line.empty()) continue;
    if (remove && line.find(kHostsMarker) != std::string::npos) continue;
    kept.push_back(line);
  }
  if (!remove)
    for (const std::string& d : working) kept.push_back(redirectEntry(listenIP, d));
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "\r\n" : "") + kept[i];
  return out;
}

}  // namespace mosquen::test
