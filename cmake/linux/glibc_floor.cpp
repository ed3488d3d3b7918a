// Linked into the Linux release alone, so that it runs on glibc 2.34 and newer:
// libstdc++'s std::random_device, which comes along with its exception classes and which
// this program never calls, refers to arc4random, which glibc has only from 2.36 on. This
// definition, made from getrandom (glibc 2.25), takes its place in the program.
#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>

#include <cstddef>
#include <cstdint>

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  auto* at = reinterpret_cast<unsigned char*>(&value);
  std::size_t left = sizeof value;
  while (left > 0) {
    const ssize_t n = ::getrandom(at, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::abort();  // no randomness at all: there is nothing sound to return
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return value;
}
