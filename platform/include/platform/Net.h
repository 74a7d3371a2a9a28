#pragma once
// Sockets as the layers above use them: plain handles, error numbers of this OS, and the
// few calls whose behaviour differs between systems.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
constexpr SocketHandle kInvalidSocket = ~static_cast<SocketHandle>(0);
#else
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
#endif

// The error of the last failed socket call on this thread (errno here).
int lastSocketError();

// What a socket error number means, for the few cases the callers treat apart.
enum class SocketError {
  AddressInUse,
  MessageTooLong,
  ConnectionReset,
  WouldBlock,
  NotSocket,
  Interrupted,
  NetworkUnreachable,  // no route to the destination (a network without a default gateway)
  Other
};
SocketError classifySocketError(int error);

// IPv4 addresses (host order, first octet in the high byte) of the interfaces that are up
// and not loopback, in the order the system lists them.
std::vector<std::uint32_t> localIPv4Addresses();

// Dotted text for a host-order IPv4 address, and back: false for text that is not four
// dotted decimal numbers (at most `capacity` characters are read).
void formatIPv4(std::uint32_t hostOrder, char (&text)[16]);
bool parseIPv4(const char* text, std::size_t capacity, std::uint32_t& hostOrder);

// The error for an argument the system would refuse (EINVAL here).
int invalidArgumentError();

// A UDP socket that may send to broadcast addresses. kInvalidSocket on failure.
SocketHandle udpOpen();
// 0, or the socket error.
int udpBind(SocketHandle socket, std::uint16_t port);
// Sends one datagram to ip:port (host order). 0, or the socket error.
int udpSendTo(SocketHandle socket, const void* data, std::size_t length, std::uint32_t ip,
              std::uint16_t port);

struct Datagram {
  std::size_t length;      // the datagram's full length; more than the buffer when it was cut
  std::uint32_t fromIp;    // host order
  std::uint16_t fromPort;  // host order
};
// Blocks for one datagram. 0 and `received` filled, or the socket error. After
// socketShutdown this returns 0 with a zero length at once, every time.
int udpReceive(SocketHandle socket, void* buffer, std::size_t capacity, Datagram& received);

// Keeps an ICMP port-unreachable (for an earlier send) from failing the next receive, where
// the system would otherwise let it. 0 and the control's own result in `status`, the socket
// error, or kNotNeeded where receives never fail that way.
constexpr int kNotNeeded = 1;
int udpIgnorePortUnreachable(SocketHandle socket, unsigned long& status);

// Shuts both directions; wakes a thread blocked in udpReceive. 0, or the socket error.
int socketShutdown(SocketHandle socket);
void socketClose(SocketHandle socket);

// TCP keep-alive: first probe after idleSeconds of silence, then one every intervalSeconds;
// the connection fails after probeCount probes without an answer. Windows fixes that count at
// 10 and takes no other, so probeCount is only set where the system lets it be set.
// Sent data that waits for its acknowledgement holds the probes back: where the system would
// then retransmit for many minutes (Linux: some 15), the connection also fails once data has
// waited as long as the probes would take; Windows gives up after its own few retransmissions.
// 0, or the socket error.
int setKeepAlive(SocketHandle socket, int idleSeconds, int intervalSeconds, int probeCount);

}  // namespace platform

namespace platform {
// The error a receive reports once its socket has been shut down (ESHUTDOWN here).
int shutdownError();
}  // namespace platform

namespace platform {
// Sends small segments at once instead of holding them for the peer's acknowledgement.
// 0, or the socket error.
int setNoDelay(SocketHandle socket);
}  // namespace platform
