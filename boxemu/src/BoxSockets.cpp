/*
 * Wraps IPv4 TCP and UDP sockets so that the same calls work on Winsock and on POSIX. Failures
 * come back as negated errno values in the same return as a handle or byte count, so a negative
 * result means an error. Sockets are non-blocking from the start: a caller waits in pollSockets,
 * then sends, receives or accepts. Waker supplies a handle that notify makes readable and drain
 * makes quiet again, which lets a poll be ended without network traffic.
 */
#include "BoxSockets.h"

#ifdef _WIN32
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

namespace boxemu {
namespace net {

namespace {

#ifdef _WIN32

// Winsock works only after WSAStartup; the process keeps it for its life.
bool winsockStarted() {
  // Initialised once, even if several threads arrive together. A failed start is remembered too,
  // so each later makeSocket returns -ENETDOWN.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Winsock's codes as the errno values the emulator reports.
int errnoOf(int code) {
  switch (code) {
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINTR: return EINTR;
    case WSAEINVAL: return EINVAL;
    case WSAEACCES: return EACCES;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAENOTCONN: return ENOTCONN;
    // POSIX reports a send after shutdown as EPIPE, so callers can test one value on both
    // platforms.
    case WSAESHUTDOWN: return EPIPE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEMSGSIZE: return EMSGSIZE;
    case WSAENOTSOCK: return EBADF;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAEMFILE: return EMFILE;
    case WSANOTINITIALISED: return ENETDOWN;
    // Codes not listed merge into EIO; a caller that must tell one apart needs a case for it
    // above.
    default: return EIO;
  }
}

// Read this straight after the failing call, since another socket call may overwrite the stored
// code.
int lastError() { return -errnoOf(WSAGetLastError()); }

SOCKET raw(Socket socket) { return static_cast<SOCKET>(socket); }

// A new socket: not inherited, non-blocking.
Socket makeSocket(int type) {
  if (!winsockStarted()) return -ENETDOWN;
  const SOCKET made = socket(AF_INET, type, 0);
  if (made == INVALID_SOCKET) return lastError();
  SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
  u_long on = 1;
  ioctlsocket(made, FIONBIO, &on);
  return static_cast<Socket>(made);
}

#else

int lastError() { return -errno; }

int raw(Socket socket) { return static_cast<int>(socket); }

Socket makeSocket(int type) {
  // Passing the flags with the type sets them in the same step as creation, so a fork and exec on
  // another thread cannot inherit the handle in between.
  const int made = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return made < 0 ? lastError() : made;
}

#endif

// Port 0 lets the system pick a free port, so the real one is read back with getsockname.
// boundPort is written only on success.
int bindTo(Socket socket, const std::string& ip, std::uint16_t port, std::uint16_t& boundPort) {
  sockaddr_in address;
  if (!makeAddress(ip, port, address)) return -EINVAL;
  if (bind(raw(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return lastError();
  socklen_t length = sizeof address;
  if (getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return lastError();
  boundPort = ntohs(address.sin_port);
  return 0;
}

// The error arrives as a value, taken before closeSocket runs, so the close cannot replace it.
Socket failed(Socket socket, int error) {
  closeSocket(socket);
  return error;
}

}  // namespace

PollEntry pollEntry(Socket socket, short events) {
  PollEntry entry{};
  entry.fd = raw(socket);
  entry.events = events;
  return entry;
}

// Accepts dotted decimal only, such as 10.0.0.2. Host names are not looked up and give false.
bool makeAddress(const std::string& ip, std::uint16_t port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

// Takes host byte order: 0x7F000001 becomes 127.0.0.1.
std::string formatIp(std::uint32_t hostOrderIp) {
  in_addr address{};
  address.s_addr = htonl(hostOrderIp);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::string formatAddress(const sockaddr_in& address) {
  return formatIp(ntohl(address.sin_addr.s_addr)) + ":" + std::to_string(ntohs(address.sin_port));
}

// Expects the negated form the other functions return: on Linux, -111 gives "Connection refused
// (111)".
std::string errorText(int error) { return std::strerror(-error) + std::string(" (") + std::to_string(-error) + ")"; }

Socket listenTcp(const std::string& ip, std::uint16_t port, int receiveBuffer, std::uint16_t& boundPort) {
  const Socket made = makeSocket(SOCK_STREAM);
  if (made < 0) return made;
  const int on = 1;
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another socket take a port in use; this refuses that.
  setsockopt(raw(made), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  // Allows binding again while connections of an earlier listener are still in TIME_WAIT.
  setsockopt(raw(made), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  // Set before listen because accepted sockets inherit the size and TCP settles its window scaling
  // during the handshake. Zero or less keeps the system default.
  if (receiveBuffer > 0 && setsockopt(raw(made), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                                      sizeof receiveBuffer) != 0)
    return failed(made, lastError());
  const int bound = bindTo(made, ip, port, boundPort);
  if (bound != 0) return failed(made, bound);
  if (listen(raw(made), 16) != 0) return failed(made, lastError());
  return made;
}

Socket openUdp(const std::string& ip, std::uint16_t port, std::uint16_t& boundPort) {
  const Socket made = makeSocket(SOCK_DGRAM);
  if (made < 0) return made;
#ifdef _WIN32
  // An answer sent to a port that closed must not make the next receive fail.
  BOOL report = FALSE;
  // Winsock requires this output pointer when no overlapped structure is given, though the count
  // is not used.
  DWORD returned = 0;
  WSAIoctl(raw(made), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
#endif
  const int bound = bindTo(made, ip, port, boundPort);
  if (bound != 0) return failed(made, bound);
  return made;
}

// With no connection waiting, the non-blocking listener makes this return a would-block error at
// once.
Socket acceptTcp(Socket listener, sockaddr_in& peer) {
  socklen_t length = sizeof peer;
#ifdef _WIN32
  const SOCKET accepted = accept(raw(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (accepted == INVALID_SOCKET) return lastError();
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  ioctlsocket(accepted, FIONBIO, &nonBlocking);
#else
  const int accepted = accept4(raw(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) return lastError();
#endif
  const int on = 1;
  // Turns off Nagle's algorithm, so small writes leave without waiting for earlier data to be
  // acknowledged.
  setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<Socket>(accepted);
}

void closeSocket(Socket socket) {
  if (socket < 0) return;
#ifdef _WIN32
  closesocket(raw(socket));
#else
  close(raw(socket));
#endif
}

// A linger time of zero makes the later close discard unsent data and send a reset instead of an
// orderly end. It must be set before closeSocket.
int resetOnClose(Socket socket) {
  linger abort{};
  abort.l_onoff = 1;
  abort.l_linger = 0;
  return setsockopt(raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort) == 0
             ? 0
             : lastError();
}

// Ends both directions but keeps the handle, which still has to go to closeSocket.
void shutdownBoth(Socket socket) {
#ifdef _WIN32
  shutdown(raw(socket), SD_BOTH);
#else
  shutdown(raw(socket), SHUT_RDWR);
#endif
}

// May take only part of the data: if 600 of 1000 bytes are accepted it returns 600, and the caller
// sends the other 400 later. Only interrupted calls are retried here.
long sendSome(Socket socket, const std::uint8_t* data, std::size_t length) {
  for (;;) {
#ifdef _WIN32
    const int sent = send(raw(socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
#else
    // Without this flag, writing to a connection the peer has closed raises SIGPIPE, which ends
    // the process by default.
    const ssize_t sent = send(raw(socket), data, length, MSG_NOSIGNAL);
#endif
    if (sent >= 0) return static_cast<long>(sent);
    const int error = lastError();
    if (error != -EINTR) return error;
  }
}

// On TCP, 0 for a non-zero capacity means the peer has finished sending; no data yet is a negative
// would-block error.
long receiveSome(Socket socket, std::uint8_t* buffer, std::size_t capacity) {
  for (;;) {
#ifdef _WIN32
    const int got = recv(raw(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
#else
    const ssize_t got = recv(raw(socket), buffer, capacity, 0);
#endif
    if (got >= 0) return static_cast<long>(got);
    const int error = lastError();
    if (error != -EINTR) return error;
  }
}

// A result above capacity marks a truncated datagram. With capacity 1500 and 2000 bytes sent,
// POSIX returns 2000 through MSG_TRUNC and Windows 1501, so compare with capacity before using the
// buffer. Zero is a valid empty datagram.
long receiveDatagram(Socket socket, std::uint8_t* buffer, std::size_t capacity, sockaddr_in& from) {
  socklen_t fromLength = sizeof from;
#ifdef _WIN32
  const int got = recvfrom(raw(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got >= 0) return got;
  // Winsock fills the buffer and drops the rest, without saying how long it was.
  if (WSAGetLastError() == WSAEMSGSIZE) return static_cast<long>(capacity) + 1;
  return lastError();
#else
  const ssize_t got = recvfrom(raw(socket), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
  return got >= 0 ? static_cast<long>(got) : lastError();
#endif
}

int sendDatagram(Socket socket, const std::uint8_t* data, std::size_t length, const sockaddr_in& to) {
#ifdef _WIN32
  const int sent = sendto(raw(socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
#else
  const ssize_t sent = sendto(raw(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
#endif
  return sent < 0 ? lastError() : 0;
}

std::uint32_t localIp(Socket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(raw(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohl(address.sin_addr.s_addr);
}

// Returns 0 on timeout. An interrupted wait is not retried but comes back as -EINTR, so callers
// must expect it.
int pollSockets(PollEntry* entries, std::size_t count, int timeoutMs) {
#ifdef _WIN32
  const int ready = WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
#else
  const int ready = poll(entries, count, timeoutMs);
#endif
  return ready < 0 ? lastError() : ready;
}

// ---------------------------------------------------------------------------------- Waker

Waker::~Waker() { close(); }

int Waker::open() {
  if (readEnd_ >= 0) return 0;
#ifdef _WIN32
  // Winsock polls sockets only: a datagram socket on loopback that is connected to itself.
  std::uint16_t port = 0;
  // Port 0 avoids clashes; the chosen number comes back in port and is needed for the connect
  // below.
  const Socket made = openUdp("127.0.0.1", 0, port);
  if (made < 0) return static_cast<int>(made);
  sockaddr_in self;
  makeAddress("127.0.0.1", port, self);
  if (connect(raw(made), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    const int error = lastError();
    closeSocket(made);
    return error;
  }
  readEnd_ = writeEnd_ = made;
#else
  int ends[2];
  // Non-blocking ends keep notify from stalling on a full pipe and let the loop in drain stop once
  // it is empty.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return lastError();
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
#endif
  return 0;
}

void Waker::close() {
  // On Windows both ends are one socket; closing it twice could hit a new socket that was given
  // the same handle.
  if (writeEnd_ != readEnd_) closeSocket(writeEnd_);
  closeSocket(readEnd_);
  readEnd_ = writeEnd_ = kNoSocket;
}

// A failed write is ignored: if the pipe is full, the bytes already in it keep the read end
// readable.
void Waker::notify() {
  if (writeEnd_ < 0) return;
  const std::uint8_t byte = 1;
#ifdef _WIN32
  send(raw(writeEnd_), reinterpret_cast<const char*>(&byte), 1, 0);
#else
  const ssize_t written = write(raw(writeEnd_), &byte, 1);
  (void)written;
#endif
}

// Reads until nothing is left, or the next poll would return at once. Several notifies thus merge
// into one wake: 150 pending pipe bytes go in reads of 64, 64 and 22, then a failing read ends the
// loop.
void Waker::drain() {
  std::uint8_t drained[64];
#ifdef _WIN32
  while (recv(raw(readEnd_), reinterpret_cast<char*>(drained), sizeof drained, 0) > 0) {
  }
#else
  while (read(raw(readEnd_), drained, sizeof drained) > 0) {
  }
#endif
}

}  // namespace net
}  // namespace boxemu
