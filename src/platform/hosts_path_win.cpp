#include "platform/hosts_path.h"

#include "platform/environment_variable_win.h"
#include "platform/wide.h"

namespace mosquen {

std::string hostsPath() {
  return toUtf8(environmentVariable(L"SystemRoot").value_or(L"")) + "\\System32\\drivers\\etc\\hosts";
}

}  // namespace mosquen
