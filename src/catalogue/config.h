// The parsed relay catalogue and its INI-like text format.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace mosquen {

// Reads a document in pieces; returns false at its end or on a failed read.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Appends at most `max` bytes to `out` (at least one unless the document ended).
  virtual bool read(std::string& out, std::size_t max) = 0;
};

struct Config {
  // Section name -> key -> value. Names and keys match byte for byte, case-sensitively.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> Sections;

  // Adds what the document holds to Sections, reading it through a 4,096-byte buffer.
  // Always gives no error: a failed read ends the document like its end does.
  MaybeError Parse(ByteReader& reader);

  // The value at section/key, or the empty text. Never adds anything.
  std::string_view value(std::string_view section, std::string_view key) const;
};

// Feeds a document to a Config piece by piece, as it arrives. Only lines ended by a
// line feed are taken; bytes after the last line feed are never parsed. Key lines
// before the first header go into the section with the empty name, like those under "[]".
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
