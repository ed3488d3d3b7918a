#include "relay/udp_sockets.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace mosquen {
namespace {

// Another program that binds the listening port on one address would take the game's
// datagrams sent there. Windows allows that bind unless the socket claims its port
// (udp_sockets_win_test.cpp checks the claim itself, which Wine keeps but does not need).
TEST(ListeningSocket, NoOtherSocketBindsItsPortOnOneOfItsAddresses) {
  const struct {
    const char* name;
    const char* listen;
  } cases[] = {
      {"every address", ":0"},
      {"the loopback address", "127.0.0.1:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    const ResolvedAddress local = resolveUdpAddress(c.listen);
    ASSERT_FALSE(local.error);
    asio::ip::udp::socket listening(context);
    ASSERT_EQ(openListeningSocket(listening, local.address), std::nullopt);
    const unsigned short port = listening.local_endpoint().port();

    asio::ip::udp::socket other(context, asio::ip::udp::v4());
    asio::error_code ec;
    other.bind({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    EXPECT_TRUE(ec) << "a second socket took port " << port << " on 127.0.0.1";
  }
}

}  // namespace
}  // namespace mosquen
