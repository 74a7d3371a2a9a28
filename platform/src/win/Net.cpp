/*
 * Puts Winsock behind a neutral socket handle, with IPv4 addresses and ports in host byte order on
 * the caller's side. Most operations return 0 or the raw WSA code, which classifySocketError turns
 * into a portable category. udpOpen is the one function here that starts Winsock, so it comes
 * before the other socket calls unless the process has started Winsock by other means.
 */
#include "platform/Net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <mswsock.h>

#include <vector>

namespace platform {

namespace {

// Winsock works only between WSAStartup and WSACleanup; the process keeps it for its life.
void startWinsock() {
  // The initializer of a static local runs once even when several threads arrive together, so
  // WSAStartup is not repeated for each socket.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

// The code belongs to the calling thread and a later Winsock call may replace it, so read it right
// after the failure.
int lastSocketError() { return WSAGetLastError(); }

SocketError classifySocketError(int error) {
  switch (error) {
    case WSAEADDRINUSE: return SocketError::AddressInUse;
    case WSAEMSGSIZE: return SocketError::MessageTooLong;
    // A refusal and a reset share one category: callers see in both cases that the other side does
    // not take the data.
    case WSAECONNREFUSED:
    case WSAECONNRESET: return SocketError::ConnectionReset;
    case WSAEWOULDBLOCK: return SocketError::WouldBlock;
    case WSAENOTSOCK: return SocketError::NotSocket;
    case WSAEINTR: return SocketError::Interrupted;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return SocketError::NetworkUnreachable;
    default: return SocketError::Other;
  }
}

std::vector<std::uint32_t> localIPv4Addresses() {
  std::vector<std::uint32_t> addresses;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting with the overflow code lets the loop make its first call; any other result ends it.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls: ask again with the size it reported.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // The call writes the size it needs into `size`, so a second pass allocates enough.
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any failure, including three overflows in a row, gives an empty list.
  if (result != NO_ERROR) return addresses;
  // The entries and the addresses they point to lie inside `buffer`, which must stay unchanged
  // during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      addresses.push_back(ntohl(in->sin_addr.s_addr));
    }
  }
  return addresses;
}

int invalidArgumentError() { return WSAEINVAL; }

SocketHandle udpOpen() {
  // socket() fails until Winsock has been started.
  startWinsock();
  SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) return kInvalidSocket;
  BOOL on = TRUE;
  // Without SO_BROADCAST a send to a broadcast address is refused.
  setsockopt(handle, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<SocketHandle>(handle);
}

int udpBind(SocketHandle socket, std::uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binds on all local interfaces; port 0 lets the system choose a free port.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  return bind(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
             ? 0
             : WSAGetLastError();
}

int udpSendTo(SocketHandle socket, const void* data, std::size_t length, std::uint32_t ip,
              std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  int sent = sendto(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A datagram is sent whole or not at all, so there is no partial count to report.
  return sent == SOCKET_ERROR ? WSAGetLastError() : 0;
}

int udpReceive(SocketHandle socket, void* buffer, std::size_t capacity, Datagram& received) {
  sockaddr_in from{};
  int fromLength = sizeof from;
  int n = recvfrom(static_cast<SOCKET>(socket), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                   reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // Any other error returns at once and leaves `received` untouched.
    if (error != WSAEMSGSIZE) return error;
    // Windows drops the rest of a longer datagram and does not say its length.
    n = static_cast<int>(capacity) + 1;
  }
  // A length above the capacity marks a cut datagram: with a capacity of 1500, one of 2000 bytes
  // reports 1501 while the buffer holds the first 1500. Check the length before using it as a
  // count of valid bytes.
  received.length = static_cast<std::size_t>(n);
  received.fromIp = ntohl(from.sin_addr.s_addr);
  received.fromPort = ntohs(from.sin_port);
  return 0;
}

int udpIgnorePortUnreachable(SocketHandle socket, unsigned long& status) {
  // Without this an ICMP port-unreachable for an earlier send fails the next receive.
  BOOL report = FALSE;
  DWORD returned = 0;
  int result = WSAIoctl(static_cast<SOCKET>(socket), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0,
                        &returned, nullptr, nullptr);
  // Holds the raw result of the call, 0 or SOCKET_ERROR converted to unsigned; the reason for a
  // failure is in the return value.
  status = static_cast<unsigned long>(result);
  return result == SOCKET_ERROR ? WSAGetLastError() : 0;
}

int socketShutdown(SocketHandle socket) {
  const SOCKET handle = static_cast<SOCKET>(socket);
  int type = 0;
  int typeLength = sizeof type;
  // A stream socket, or one whose type can't be read, goes straight to shutdown.
  if (getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLength) == 0 &&
      type == SOCK_DGRAM) {
    // shutdown does not wake a recvfrom blocked on an unconnected datagram socket everywhere
    // (Wine's does not): an empty datagram to the socket's own port on loopback does. The
    // receiver knows it is being stopped and takes it for the end.
    sockaddr_in self{};
    int selfLength = sizeof self;
    // Port 0 means the socket has no port yet to which a datagram could be sent.
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&self), &selfLength) == 0 && self.sin_port != 0) {
      // INADDR_ANY is an address to bind to, not a destination; a socket bound to a particular
      // address keeps that one.
      if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // This must come before shutdown, which with SD_BOTH disables sending on the same handle.
      sendto(handle, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    }
  }
  return shutdown(handle, SD_BOTH) == 0 ? 0 : WSAGetLastError();
}

void socketClose(SocketHandle socket) { closesocket(static_cast<SOCKET>(socket)); }

// Windows takes both times in milliseconds, so 30 seconds becomes 30000. The unnamed last
// parameter is ignored.
int setKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int) {
  // The probe count is the system's own, 10.
  tcp_keepalive values{1, static_cast<ULONG>(idleSeconds) * 1000u, static_cast<ULONG>(intervalSeconds) * 1000u};
  DWORD returned = 0;
  int result = WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                        &returned, nullptr, nullptr);
  return result == SOCKET_ERROR ? WSAGetLastError() : 0;
}

int shutdownError() { return WSAESHUTDOWN; }

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
// acknowledged.
int setNoDelay(SocketHandle socket) {
  BOOL on = TRUE;
  return setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0
             ? 0
             : WSAGetLastError();
}

}  // namespace platform
