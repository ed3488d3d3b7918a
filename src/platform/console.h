// The standard streams. Output failures are ignored throughout: the console is the
// only report there is.
#pragma once

#include <string>
#include <string_view>

namespace mosquen {

// Makes a write to standard output whose reader has gone (a pipe closed at its other end,
// as when `mosquen | tee log` loses tee) fail like any other write instead of ending the
// process: on POSIX SIGPIPE is ignored for the whole process; Windows only fails the
// write. Called once, first thing in the run.
void ignoreBrokenPipes();

// Gives the console window the title `title` through the console itself, never through
// the bytes of standard output; without a console nothing happens. Nothing on POSIX either:
// a terminal's title is the terminal's, and standard output carries only the program's text.
void setConsoleTitle(std::string_view title);

// Writes `text` to standard output unchanged, in one write. On a Windows console the
// UTF-8 text is written as UTF-16, so it displays whatever the code page. On POSIX a
// standard output left non-blocking is waited for while it is full, and the whole text is
// written, as to a blocking one.
void writeStdout(std::string_view text);

// Writes `text`, a line redrawn in place: it begins with a carriage return and has no line
// end. To a file or a pipe the bytes pass unchanged. Where standard output is a console or
// a terminal, nothing of an earlier, longer line stays on screen after it: a Windows console
// has the rest of the line blanked through its own functions, a terminal gets an erase of
// the line right after the carriage return, in the same write.
void writeRedrawnLine(std::string_view text);

// Writes one status line with its colour codes: to a file or a pipe, or to a console that
// renders the codes itself, the bytes pass unchanged; on a console that does not, the
// codes become console text attributes, and the reset code restores the attributes the
// console had when this call began.
void writeColoured(std::string_view line);

// Appends the next piece of standard input, as UTF-8 bytes, to `out`. Blocks until
// input is available, even where standard input was left non-blocking; returns false once
// standard input has ended for good (on POSIX: a read of 0 bytes, or a read error).
bool readStdin(std::string& out);

}  // namespace mosquen
