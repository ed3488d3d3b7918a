// Coloured status lines: colour code, message, " value" for each value, reset, line feed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "text/colour_codes.h"
#include "text/error.h"

namespace mosquen {

// The bytes of one status line. The message is taken literally ("%" stays "%").
std::string statusLine(std::string_view colour, std::string_view message,
                       std::initializer_list<std::string_view> values = {});

// Writes one status line in a single write, through a colour console writer made for it.
void coloredPrintln(std::string_view colour, std::string_view message);
void coloredPrintln(std::string_view colour, std::string_view message, const Error& error);

}  // namespace mosquen
