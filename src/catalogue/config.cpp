#include "catalogue/config.h"

#include "base/utf8.h"

namespace mosquen {

CatalogueParser Config::Parse() { return CatalogueParser(*this); }

std::string_view Config::value(std::string_view section, std::string_view key) const {
  const auto s = Sections.find(section);
  if (s == Sections.end()) return {};
  const auto k = s->second.find(key);
  if (k == s->second.end()) return {};
  return k->second;
}

void CatalogueParser::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    if (pending_.empty()) {
      takeLine(bytes.substr(0, lf));
    } else {
      pending_.append(bytes.substr(0, lf));
      takeLine(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(lf + 1);
  }
}

void CatalogueParser::takeLine(std::string_view raw) {
  const std::string_view line = trimUnicodeSpace(raw);
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    currentSection_ = std::string(trimUnicodeSpace(line.substr(1, line.size() - 2)));
    config_.Sections.insert_or_assign(currentSection_, std::map<std::string, std::string, std::less<>>{});
    return;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  config_.Sections[currentSection_].insert_or_assign(std::string(trimUnicodeSpace(line.substr(0, eq))),
                                                     std::string(trimUnicodeSpace(line.substr(eq + 1))));
}

std::vector<std::string> splitCommaList(std::string_view value) {
  std::vector<std::string> items;
  for (;;) {
    const std::size_t comma = value.find(',');
    items.emplace_back(value.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace mosquen
