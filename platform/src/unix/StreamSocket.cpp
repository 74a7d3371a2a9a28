#include "platform/StreamSocket.h"

#include <sys/socket.h>

namespace platform {

long streamSend(SocketHandle socket, const void* data, std::size_t length) {
  // MSG_NOSIGNAL: a closed peer is reported as EPIPE instead of SIGPIPE.
  return static_cast<long>(::send(socket, data, length, MSG_NOSIGNAL));
}

}  // namespace platform
