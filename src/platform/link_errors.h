// What the errors of a link's socket (a UDP socket connected to the server) say.
#pragma once

#include <asio/error_code.hpp>

namespace mosquen {

// An ICMP unreachable report left on a UDP socket by an earlier send. It carries no
// datagram and says nothing about the operation that met it.
bool isIcmpReport(const asio::error_code& ec);

// A send that found no way to the server from the socket's source address: no route, no
// network, or a source address the machine no longer has (a new DHCP lease, a switch from
// Wi-Fi to cable, a VPN). Linux: ENETUNREACH, EHOSTUNREACH, EADDRNOTAVAIL, ENETDOWN.
// Windows: their WSA counterparts and WSAEHOSTDOWN.
bool isPathError(const asio::error_code& ec);

// A bind that failed because the address is not one of the machine's.
bool isAddressNotAvailable(const asio::error_code& ec);

}  // namespace mosquen
