// The programs from outside this repository that the tests start (strace, unshare, ip,
// python3, wine, ...), each looked up before it is started. A missing one fails its test at
// once with what to do about it, where a shell would print "not found" and the test would
// wait out its timeout for output that never comes.
//
// Every program a test names in an argument list goes through outsideProgram(), and so does
// every program a test's shell script starts (requireOutsidePrograms() when the script finds
// it on PATH itself), except the shell and the commands of coreutils, which every Debian
// system has: sh, mkdir, cp, cat, head, ln, mkfifo, stty, true.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mosquen::test {

// Thrown for a program or module that is not installed. GoogleTest fails the test that
// meets it, with the message.
class MissingProgram : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The full path of the program `name` (looked up on PATH; a name with a slash is taken as
// it is). Throws MissingProgram "<name> is missing; scripts/install-deps installs it" when
// there is no such program that can be run.
std::string outsideProgram(std::string_view name);

// Looks up each program that a shell script will start by name; throws MissingProgram for the
// first one that is missing.
void requireOutsidePrograms(std::initializer_list<std::string_view> names);

// Makes sure that the Python at `python` (as outsideProgram() gives it) imports `module`,
// which the Debian package `package` installs. Throws MissingProgram
// "<package> is missing; scripts/install-deps installs it" otherwise.
void requirePythonModule(const std::string& python, std::string_view module, std::string_view package);

}  // namespace mosquen::test
