#include "platform/StreamSocket.h"

#include <winsock2.h>

#include <climits>

namespace platform {

// Windows never signals a write to a closed peer: it fails with WSAECONNRESET.
long streamSend(SocketHandle socket, const void* data, std::size_t length) {
  const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  const int sent = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), chunk, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

}  // namespace platform
