// The pause before a console window that closes with the program. Windows gives a program
// that is double-clicked, or started elevated from an ordinary prompt, a console window of
// its own and closes it the moment the program ends: the last lines would vanish before
// they could be read.
#pragma once

#include <string_view>

namespace mosquen {

// When standard input and standard output are both a console that serves this process
// alone, writes `prompt` on a line of its own and waits for one key press on that console,
// then ends the line. A key typed before the prompt shows does not count. Otherwise (a
// console shared with the shell that started the program, a pipe or a file on either
// stream) it returns at once and writes nothing; on POSIX too, where the terminal outlives
// the program. An interrupt or a closed window meanwhile takes the course it takes at this
// point without the pause: the key is waited for on the caller's thread alone.
void pauseIfConsoleIsOurs(std::string_view prompt);

}  // namespace mosquen
