#include "platform/link_errors.h"

#include <winsock2.h>

#include <asio/error.hpp>
#include <gtest/gtest.h>

namespace mosquen {
namespace {

asio::error_code systemError(int value) { return {value, asio::system_category()}; }

TEST(LinkErrors, PathErrorsAreTheSendsThatFindNoWayToTheServer) {
  for (const int e : {WSAENETUNREACH, WSAEHOSTUNREACH, WSAEADDRNOTAVAIL, WSAENETDOWN, WSAEHOSTDOWN})
    EXPECT_TRUE(isPathError(systemError(e))) << e;
  for (const int e : {WSAECONNREFUSED, WSAECONNRESET, WSAEWOULDBLOCK, WSAENOBUFS, WSAEMSGSIZE, 0})
    EXPECT_FALSE(isPathError(systemError(e))) << e;
}

TEST(LinkErrors, AnAddressNotAvailableIsTheBindsRefusalOfTheAddress) {
  EXPECT_TRUE(isAddressNotAvailable(systemError(WSAEADDRNOTAVAIL)));
  for (const int e : {WSAEADDRINUSE, WSAEACCES, WSAEINVAL}) EXPECT_FALSE(isAddressNotAvailable(systemError(e))) << e;
}

}  // namespace
}  // namespace mosquen
