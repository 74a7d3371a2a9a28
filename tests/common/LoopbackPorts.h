#pragma once
// Loopback TCP ports that misbehave on purpose, for connect tests (ACE's sockets, so that the
// same helpers serve the Windows tests).
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testing_support {

// A port nobody listens on: a connect to it is refused.
inline std::uint16_t closedPort() {
  ACE_SOCK_Stream socket;
  socket.open(SOCK_STREAM, PF_INET, 0, 0);
  ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1");
  ACE_OS::bind(socket.get_handle(), static_cast<sockaddr*>(local.get_addr()), local.get_size());
  socket.get_local_addr(local);
  socket.close();
  return local.get_port_number();
}

// A listener whose backlog is already taken: it drops further SYNs, so a connect to it gets no
// answer until its own time limit. The system may take a few connections beyond the backlog
// it was given (Wine's does), so it is filled until a connect goes unanswered.
class UnansweredListener {
 public:
  UnansweredListener() {
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1");
    if (listener_.open(local, 0, PF_INET, 0) != 0) return;
    listener_.get_local_addr(local);
    port_ = local.get_port_number();
    ACE_INET_Addr target(port_, "127.0.0.1");
    for (int i = 0; i < 8 && !filled_; ++i) {
      auto filler = std::make_unique<ACE_SOCK_Stream>();
      ACE_SOCK_Connector connector;
      ACE_Time_Value wait(0, 200000);
      filled_ = connector.connect(*filler, target, &wait) != 0;
      fillers_.push_back(std::move(filler));
    }
  }
  ~UnansweredListener() {
    for (auto& filler : fillers_) filler->close();
    listener_.close();
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::uint16_t port() const { return port_; }
  bool ready() const { return filled_; }

 private:
  ACE_SOCK_Acceptor listener_;
  std::vector<std::unique_ptr<ACE_SOCK_Stream>> fillers_;
  std::uint16_t port_ = 0;
  bool filled_ = false;
};

}  // namespace testing_support
