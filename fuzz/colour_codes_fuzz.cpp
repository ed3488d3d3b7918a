// The colour-code translation loses and invents nothing: its runs put back together give
// the input, and no text run still holds one of the four codes.
#include <cstdint>
#include <string>

#include "base/colour_codes.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string rebuilt;
  for (const mosquen::ConsoleRun& run : mosquen::translateColourCodes(input)) {
    if (run.isColour) {
      static constexpr std::string_view kCodes[] = {mosquen::kRed, mosquen::kGreen, mosquen::kYellow, mosquen::kReset};
      rebuilt.append(kCodes[static_cast<int>(run.colour)]);
    } else {
      FUZZ_CHECK(!run.text.empty());
      for (const auto code : {mosquen::kRed, mosquen::kGreen, mosquen::kYellow, mosquen::kReset})
        FUZZ_CHECK(run.text.find(code) == std::string_view::npos);
      rebuilt.append(run.text);
    }
  }
  FUZZ_CHECK(rebuilt == input);
  return 0;
}
