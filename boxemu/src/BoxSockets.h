#pragma once
// The few POSIX socket calls the emulator needs, each returning a descriptor or 0, or a
// negative errno. Private to the emulator: it is test equipment and not part of the product's
// platform layer.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace boxemu {
namespace net {

// Dotted IPv4 text to a socket address; false for anything else.
bool makeAddress(const std::string& ip, std::uint16_t port, sockaddr_in& address);
std::string formatAddress(const sockaddr_in& address);  // "127.0.0.1:8088"
std::string formatIp(std::uint32_t hostOrderIp);

// A listening TCP socket bound to ip:port (0 picks one); `receiveBuffer` > 0 sets SO_RCVBUF
// so accepted connections inherit it. The bound port is stored in `boundPort`.
int listenTcp(const std::string& ip, std::uint16_t port, int receiveBuffer, std::uint16_t& boundPort);
// A UDP socket bound to ip:port (0 picks one).
int openUdp(const std::string& ip, std::uint16_t port, std::uint16_t& boundPort);

// Writes all of `data` on a blocking socket without raising SIGPIPE; 0 or -errno.
int sendAll(int fd, const std::uint8_t* data, std::size_t length);

// The host-order IPv4 address a connected socket was reached on.
std::uint32_t localIp(int fd);

}  // namespace net
}  // namespace boxemu
