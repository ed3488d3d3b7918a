#include "platform/https_get.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

namespace mosquen {
namespace {

// A loopback TCP port that is taken but does not listen, so connecting to it is refused.
class ClosedPort {
 public:
  ClosedPort() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (socket_ != INVALID_SOCKET && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST(HttpsGetWinTest, FailsWhenNoResponseArrives) {
  const ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"nothing listening", "https://127.0.0.1:" + std::to_string(closed.port()) + "/Zelvik/mosquen.ini"},
      {"not an address", "no address at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    const MaybeError error = httpsGet(c.url, [&](std::string_view piece) { body.append(piece); });
    ASSERT_TRUE(error);
    // Windows words WinHTTP's codes through winhttp.dll; Wine's has no such texts and
    // leaves the number.
    EXPECT_FALSE(error->text.empty());
    EXPECT_EQ(body, "");
  }
}

}  // namespace
}  // namespace mosquen
