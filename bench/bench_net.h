// Small socket helpers shared by the benchmark tools.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace bench {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// "host:port" or "[v6]:port"; exits with a message when it does not parse.
Address parseAddress(const std::string& text);

// A non-blocking UDP socket of the address's family with large buffers.
int udpSocket(int family, int bufferBytes = 8 << 20);

std::uint64_t nowNs();

[[noreturn]] void die(const std::string& what);

}  // namespace bench
