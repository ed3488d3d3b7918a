#include "platform/console_pause.h"

namespace mosquen {

// A terminal belongs to the shell or the emulator that opened it and stays after the program.
void pauseIfConsoleIsOurs(std::string_view) {}

}  // namespace mosquen
