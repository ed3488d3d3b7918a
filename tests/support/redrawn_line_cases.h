// Speed lines redrawn over each other, and the line a console shows afterwards: the cases
// of the console tests of both builds.
#pragma once

#include <string>
#include <vector>

#include "relay/throughput_meter.h"

namespace mosquen::test {

struct RedrawCase {
  const char* name;
  std::string before;                // written plainly first
  std::vector<std::string> redraws;  // then these, each through writeRedrawnLine
  std::string shown;                 // the line on screen afterwards, without trailing blanks
  int columns = 100;                 // of a terminal that shows it
};

inline const std::string kLongerSpeedLine = speedText(1e12, 98765.0 * 1024);
inline const std::string kShorterSpeedLine = speedText(0, 0);

inline std::vector<RedrawCase> redrawCases() {
  const std::string& longer = kLongerSpeedLine;
  const std::string& shorter = kShorterSpeedLine;
  return {
      {"a shorter line after a longer one", "", {longer, shorter}, shorter.substr(1)},
      {"a longer line after a shorter one", "", {shorter, longer}, longer.substr(1)},
      {"the same line twice", "", {shorter, shorter}, shorter.substr(1)},
      {"after other text on the line", std::string(70, 'x'), {shorter}, shorter.substr(1)},
  };
}

}  // namespace mosquen::test
