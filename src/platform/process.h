// Ending the process.
#pragma once

namespace mosquen {

// Ends the process at once with `status`, from any thread: no destructors run and no
// other thread is stopped first. Standard output is unbuffered here, so nothing is lost.
[[noreturn]] void exitNow(int status);

}  // namespace mosquen
