// The parsed relay catalogue and its INI-like text format.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mosquen {

class CatalogueParser;

struct Config {
  // Section name -> key -> value. Names and keys match byte for byte, case-sensitively.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> Sections;

  // Begins reading a document into Sections: feed the parser the document's bytes in
  // pieces of any size, as they arrive. Nothing in a document is an error.
  CatalogueParser Parse();

  // The value at section/key, or the empty text. Never adds anything.
  std::string_view value(std::string_view section, std::string_view key) const;
};

// One document on its way into a Config. Only lines ended by a line feed are taken;
// bytes after the last line feed are never parsed, so a document cut short keeps the
// sections and keys of its whole lines. Key lines before the first header go into the
// section with the empty name, like those under "[]". Lives no longer than its Config.
class CatalogueParser {
 public:
  explicit CatalogueParser(Config& config) : config_(config) {}
  void feed(std::string_view bytes);

 private:
  void takeLine(std::string_view line);

  Config& config_;
  std::string currentSection_;
  std::string pending_;  // the started line, until its line feed arrives
};

// A catalogue value cut at every ",": items keep their blanks, empty items stay,
// and the empty text gives one empty item.
std::vector<std::string> splitCommaList(std::string_view value);

}  // namespace mosquen
