// The catalogue parser on arbitrary documents, fed whole and in two pieces.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "catalogue/config.h"
#include "fuzz_check.h"

namespace {

bool trimmed(std::string_view s) { return mosquen::trimUnicodeSpace(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  mosquen::Config whole;
  whole.Parse().feed(doc);

  // Any split of the document into pieces parses the same.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  mosquen::Config pieces;
  mosquen::CatalogueParser parser = pieces.Parse();
  parser.feed(doc.substr(0, cut));
  parser.feed(doc.substr(cut));
  FUZZ_CHECK(whole.Sections == pieces.Sections);

  // Bytes after the last line feed are never parsed.
  const std::size_t lastLf = doc.rfind('\n');
  mosquen::Config cutOff;
  cutOff.Parse().feed(lastLf == std::string_view::npos ? std::string_view{} : doc.substr(0, lastLf + 1));
  FUZZ_CHECK(whole.Sections == cutOff.Sections);

  for (const auto& [name, keys] : whole.Sections) {
    FUZZ_CHECK(name.find('\n') == std::string::npos && trimmed(name));
    for (const auto& [key, value] : keys) {
      FUZZ_CHECK(key.find('\n') == std::string::npos && trimmed(key));
      FUZZ_CHECK(key.find('=') == std::string::npos);
      FUZZ_CHECK(value.find('\n') == std::string::npos && trimmed(value));
      FUZZ_CHECK(doc.find(key) != std::string_view::npos && doc.find(value) != std::string_view::npos);
    }
  }
  return 0;
}
