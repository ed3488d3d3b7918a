// Coloured status lines: colour code, message, " value" for each value, reset, line feed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/colour_codes.h"
#include "base/error.h"

namespace mosquen {

// The bytes of one status line. The message is taken literally ("%" stays "%").
std::string statusLine(std::string_view colour, std::string_view message,
                       std::initializer_list<std::string_view> values = {});

// Writes one status line (statusLine) in a single write, through writeColoured: the
// colour codes become console attributes on a console that does not render them.
void coloredPrintln(std::string_view colour, std::string_view message);
void coloredPrintln(std::string_view colour, std::string_view message, const Error& error);

}  // namespace mosquen
