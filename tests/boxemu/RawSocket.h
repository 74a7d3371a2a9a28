/*
 * Gives tests blocking sockets whose reads wait in poll first, so a silent peer ends in a timeout
 * and not in a hang. TcpPeer connects in its constructor, and ok() must be checked before use;
 * UdpPeer binds a port of its own that the test can pass on. Failures appear as false or as
 * missing bytes, not as exceptions.
 */
#pragma once
// A plain TCP or UDP peer on loopback for testing the emulator without any of our protocol
// code: bytes in, bytes out, every wait bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace rawsock {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// poll also returns 1 for a hang-up or an error, so the recv that follows gets to see the end of
// the connection. A timeout and a failed poll both give false.
inline bool readable(int fd, milliseconds timeout) {
  pollfd polled{fd, POLLIN, 0};
  return poll(&polled, 1, static_cast<int>(timeout.count())) == 1;
}

class TcpPeer {
 public:
  explicit TcpPeer(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    // A failed connect leaves fd_ at -1, which ok() reports and the destructor skips.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TcpPeer() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool sendAll(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // send may take only part of the bytes, so the loop continues from `at`. MSG_NOSIGNAL makes
      // a closed connection an error return instead of a SIGPIPE that would end the test program.
      const ssize_t sent = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      at += static_cast<std::size_t>(sent);
    }
    return true;
  }
  // Exactly `count` bytes, or fewer when the box closes or `timeout` passes first.
  Bytes readExactly(std::size_t count, milliseconds timeout = milliseconds(5000)) {
    Bytes got;
    // One deadline covers all the reads, so a peer that sends a byte now and then can't extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is cut to whole milliseconds, so less than one counts as expired.
      if (left.count() <= 0 || !readable(fd_, left)) break;
      std::uint8_t buffer[65536];
      // Asks for no more than is missing, so later bytes stay in the socket for the next read: for
      // a count of 70000, a full first read of 65536 leaves at most 4464 for the second.
      const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // What one recv returns once something is there (empty after `timeout` or at the end).
  Bytes readOnce(milliseconds timeout = milliseconds(5000)) {
    if (!readable(fd_, timeout)) return {};
    std::uint8_t buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // A stream keeps no message borders, so the result may hold part of a message or several.
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
  }
  // True when the box closed the connection within `timeout`.
  bool closedByBox(milliseconds timeout = milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(fd_, left)) return false;
      std::uint8_t buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Data that was still under way is read and dropped until the end shows up. A reset counts
      // as closing too, as a peer may close with unread data.
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
  }

 private:
  int fd_ = -1;
};

class UdpPeer {
 public:
  UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port, so tests running side by side don't collide;
    // getsockname then reads back which one it was.
    sockaddr_in address = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  bool sendTo(std::uint16_t port, const Bytes& datagram) {
    sockaddr_in to = loopback(port);
    // True only if the whole datagram was accepted for sending, which doesn't tell whether anyone
    // received it.
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
  }
  // One datagram at its full length (empty after `timeout`), and the port it came from.
  Bytes receive(milliseconds timeout = milliseconds(5000), std::uint16_t* fromPort = nullptr) {
    if (!readable(fd_, timeout)) return {};
    Bytes buffer(4096);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    // An empty datagram also gives an empty result; it differs from a timeout only in that
    // `fromPort`, when given, has been written.
    if (n < 0) return {};
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace rawsock
