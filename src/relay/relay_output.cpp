#include "relay/relay_output.h"

#include "console/colored_println.h"
#include "platform/console.h"

namespace mosquen {

void DirectOutput::failure(std::string_view message, const Error& error) { coloredPrintln(kRed, message, error); }

void DirectOutput::plain(std::string_view text) { writeStdout(text); }

void DirectOutput::speed(SpeedSampler, std::string_view text) { writeRedrawnLine(text); }

}  // namespace mosquen
