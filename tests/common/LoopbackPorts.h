#pragma once
// Loopback TCP ports that misbehave on purpose, for connect tests.
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

// A port nobody listens on: a connect to it is refused.
inline std::uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  close(fd);
  return ntohs(local.sin_port);
}

// A listener whose one-place backlog is already taken: it drops further SYNs, so a connect
// to it gets no answer until its own time limit.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener_, 0);
    socklen_t length = sizeof local;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    filled_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~UnansweredListener() {
    close(filler_);
    close(listener_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::uint16_t port() const { return port_; }
  bool ready() const { return filled_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
  bool filled_ = false;
};

}  // namespace testing_support
