#pragma once
// The few socket calls the emulator needs, on POSIX sockets and on Winsock. Private to the
// emulator: it is test equipment and not part of the product's platform layer, so this one
// file pair knows both systems.
//
// Every call that can fail returns a negative errno value (Winsock's codes are translated:
// -EWOULDBLOCK, -EADDRINUSE, -ECONNRESET ...); the calls that make a socket return it (never
// negative) or such an error. Sockets carry no blocking I/O: the ones the box reads and writes
// are non-blocking, nothing raises SIGPIPE, and none is inherited by a child process.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace boxemu {
namespace net {

// A socket, or a negative error. Wide enough for a Winsock SOCKET.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
#else
using PollEntry = pollfd;
#endif
PollEntry pollEntry(Socket socket, short events);

// Dotted IPv4 text to a socket address; false for anything else.
bool makeAddress(const std::string& ip, std::uint16_t port, sockaddr_in& address);
std::string formatAddress(const sockaddr_in& address);  // "127.0.0.1:8088"
std::string formatIp(std::uint32_t hostOrderIp);
// The text of a negative error of these calls.
std::string errorText(int error);

// A listening TCP socket bound to ip:port (0 picks one); `receiveBuffer` > 0 sets SO_RCVBUF
// so accepted connections inherit it. The bound port is stored in `boundPort`.
Socket listenTcp(const std::string& ip, std::uint16_t port, int receiveBuffer, std::uint16_t& boundPort);
// A non-blocking UDP socket bound to ip:port (0 picks one).
Socket openUdp(const std::string& ip, std::uint16_t port, std::uint16_t& boundPort);
// The next connection waiting on `listener`, non-blocking, with TCP_NODELAY on, and where it
// comes from.
Socket acceptTcp(Socket listener, sockaddr_in& peer);
void closeSocket(Socket socket);
// Makes the coming closeSocket end the connection with a reset (RST) instead of the orderly
// end (FIN): lingering on with no time to linger. 0 or an error.
int resetOnClose(Socket socket);
// Both directions of a connected socket end (the peer sees the end of the stream); the socket
// itself stays open until closeSocket.
void shutdownBoth(Socket socket);

// What a non-blocking socket takes or gives at once: the byte count (0 from receiveSome: the
// peer ended the stream), -EWOULDBLOCK when it has no room or nothing, or another error.
long sendSome(Socket socket, const std::uint8_t* data, std::size_t length);
long receiveSome(Socket socket, std::uint8_t* buffer, std::size_t capacity);
// One datagram: its whole length, which is more than `capacity` when it did not fit (then
// the first `capacity` bytes are in `buffer`; on Windows the length is reported as
// capacity + 1), or an error (-EWOULDBLOCK when none is waiting).
long receiveDatagram(Socket socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in& from);
int sendDatagram(Socket socket, const std::uint8_t* data, std::size_t length, const sockaddr_in& to);

// The host-order IPv4 address a connected socket was reached on.
std::uint32_t localIp(Socket socket);

// Waits up to `timeoutMs` (-1: without limit) for one of `count` entries to be ready; the
// number that are, 0 on time-out, or an error (-EINTR: try again).
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs);

// A socket that becomes readable when notify() is called from any thread, for a poll loop
// that must wake for more than its sockets: a pipe on POSIX, a UDP socket on 127.0.0.1 that
// sends to itself on Windows.
class Waker {
 public:
  Waker() = default;
  ~Waker();  // closes
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int open();  // 0 or an error
  void close();
  Socket handle() const { return readEnd_; }
  void notify();  // a full buffer already wakes
  void drain();

 private:
  Socket readEnd_ = kNoSocket;
  Socket writeEnd_ = kNoSocket;
};

}  // namespace net
}  // namespace boxemu
