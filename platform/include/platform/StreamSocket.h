#pragma once
// Writing to a connected stream socket without the process being signalled when the peer
// has gone (on some systems such a write raises a signal that ends the process by default).
#include <cstddef>

#include "platform/Net.h"

namespace platform {

// Writes what the socket takes without waiting: the number of bytes written, or -1 with
// lastSocketError() telling why (WouldBlock when a non-blocking socket is full).
long streamSend(SocketHandle socket, const void* data, std::size_t length);

}  // namespace platform
