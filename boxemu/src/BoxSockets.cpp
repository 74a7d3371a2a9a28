#include "BoxSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace boxemu {
namespace net {

bool makeAddress(const std::string& ip, std::uint16_t port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

std::string formatIp(std::uint32_t hostOrderIp) {
  in_addr raw{};
  raw.s_addr = htonl(hostOrderIp);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}

std::string formatAddress(const sockaddr_in& address) {
  return formatIp(ntohl(address.sin_addr.s_addr)) + ":" + std::to_string(ntohs(address.sin_port));
}

namespace {

int bindTo(int fd, const std::string& ip, std::uint16_t port, std::uint16_t& boundPort) {
  sockaddr_in address;
  if (!makeAddress(ip, port, address)) return -EINVAL;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -errno;
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -errno;
  boundPort = ntohs(address.sin_port);
  return 0;
}

int failed(int fd, int error) {
  close(fd);
  return error;
}

}  // namespace

int listenTcp(const std::string& ip, std::uint16_t port, int receiveBuffer, std::uint16_t& boundPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (receiveBuffer > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
    return failed(fd, -errno);
  const int bound = bindTo(fd, ip, port, boundPort);
  if (bound != 0) return failed(fd, bound);
  if (listen(fd, 16) != 0) return failed(fd, -errno);
  return fd;
}

int openUdp(const std::string& ip, std::uint16_t port, std::uint16_t& boundPort) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int bound = bindTo(fd, ip, port, boundPort);
  if (bound != 0) return failed(fd, bound);
  return fd;
}

int sendAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return 0;
}

std::uint32_t localIp(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohl(address.sin_addr.s_addr);
}

}  // namespace net
}  // namespace boxemu
