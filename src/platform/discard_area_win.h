// Where Windows receives put the bytes that are never read (Windows only).
#pragma once

namespace mosquen {

// Large enough for any UDP datagram, not only for what is left beyond the relay's slots of
// 4,096 bytes (kDatagramBufferBytes), so that no receive that ends in it is ever truncated
// (Windows reports that as an error, and Wine can complete such a receive twice). One
// area for every receive and thread, since nothing reads it; static, since an overlapped
// receive that closing its socket ended may complete after the socket's owner is gone.
inline unsigned char discardArea[65536];

}  // namespace mosquen
