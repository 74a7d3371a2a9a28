/*
 * Wraps IPv4 sockets so that callers see addresses and ports in host byte order; the conversion to
 * and from network order happens here. Operations that return int give 0 or the errno value, which
 * classifySocketError sorts into kinds that do not depend on the system. A UDP socket comes from
 * udpOpen, takes a fixed local port with udpBind, and is given back with socketClose.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// errno belongs to the calling thread and later calls may overwrite it, so ask straight after the
// failure.
int lastSocketError() { return errno; }

SocketError classifySocketError(int error) {
  switch (error) {
    case EADDRINUSE: return SocketError::AddressInUse;
    case EMSGSIZE: return SocketError::MessageTooLong;
    case ECONNREFUSED:
    case ECONNRESET: return SocketError::ConnectionReset;
    // On Linux EWOULDBLOCK has the same value, so this case covers both; a second label would not
    // compile.
    case EAGAIN: return SocketError::WouldBlock;
    case EBADF:
    case ENOTSOCK: return SocketError::NotSocket;
    case EINTR: return SocketError::Interrupted;
    case ENETUNREACH: return SocketError::NetworkUnreachable;
    default: return SocketError::Other;
  }
}

// One entry per IPv4 address, so an interface with two addresses appears twice. The result is
// empty when the list cannot be read.
std::vector<std::uint32_t> localIPv4Addresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, which must be tested before its family
    // is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    addresses.push_back(ntohl(in->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return addresses;
}

int invalidArgumentError() { return EINVAL; }

SocketHandle udpOpen() {
  SocketHandle fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return kInvalidSocket;
  // Linux refuses every broadcast send without it, subnet broadcasts included.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  return fd;
}

// Binds on all local interfaces; port 0 lets the system choose a free one.
int udpBind(SocketHandle socket, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
}

int udpSendTo(SocketHandle socket, const void* data, std::size_t length, std::uint32_t ip,
              std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  ssize_t sent = sendto(socket, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? errno : 0;
}

// received is filled only on success. Its length can exceed capacity: a 2000-byte datagram read
// into 1500 bytes reports 2000 while only 1500 were stored, so compare the two before using the
// buffer.
int udpReceive(SocketHandle socket, void* buffer, std::size_t capacity, Datagram& received) {
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the result the datagram's full length, so a longer one is recognised.
  ssize_t n = recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
  if (n < 0) return errno;
  received.length = static_cast<std::size_t>(n);
  received.fromIp = ntohl(from.sin_addr.s_addr);
  received.fromPort = ntohs(from.sin_port);
  return 0;
}

// An unconnected UDP socket reports no ICMP errors here unless IP_RECVERR is set.
int udpIgnorePortUnreachable(SocketHandle, unsigned long& status) {
  status = 0;
  return kNotNeeded;
}

// Ends both directions and wakes a thread blocked in a read on the socket, but the descriptor
// stays taken until socketClose.
int socketShutdown(SocketHandle socket) { return shutdown(socket, SHUT_RDWR) == 0 ? 0 : errno; }

void socketClose(SocketHandle socket) { close(socket); }

// Stops at the first option that fails; the options set before it stay in force.
int setKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probeCount) {
  int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return errno;
  if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0) return errno;
  if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0)
    return errno;
  // Set, not left to the machine-wide default (net.ipv4.tcp_keepalive_probes), which an
  // administrator may change.
  if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probeCount, sizeof probeCount) != 0) return errno;
  // In milliseconds. With keep-alive on it also stands for the probe count, at the same time.
  const unsigned int unacknowledgedLimit = static_cast<unsigned int>(idleSeconds + probeCount * intervalSeconds) * 1000u;
  if (setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedLimit, sizeof unacknowledgedLimit) != 0)
    return errno;
  return 0;
}

}  // namespace platform

namespace platform {
int shutdownError() { return ESHUTDOWN; }
}  // namespace platform

namespace platform {
// Turns off Nagle's algorithm, so small writes go out at once instead of waiting for earlier data
// to be acknowledged.
int setNoDelay(SocketHandle socket) {
  int on = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : errno;
}
}  // namespace platform
