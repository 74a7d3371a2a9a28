#pragma once
// Sends the packets of a picture to the box in one system call, from a UDP socket connected to
// the box's media port. A receiver that is not there answers with ICMP port unreachable, which the
// kernel reports on the next send as ECONNREFUSED: that is counted and the packet sent again,
// never a reason to stop. Encode thread only.
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <cstdint>
#include <vector>

#include "RtpPacketizer.h"

namespace media {

class UdpSender {
 public:
  UdpSender() = default;
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // 0, or a negative errno: the address is no IPv4 text, or no socket.
  int open(const char* ipv4, std::uint16_t port);
  void close();
  // Sends every packet; the number sent.
  std::size_t send(const std::vector<RtpPacket>& packets);

  std::uint64_t refusals() const { return refusals_; }
  std::uint64_t failures() const { return failures_; }

 private:
#ifdef _WIN32
  // A SOCKET; win/UdpSender.cpp sends each packet with one call.
  static constexpr std::uintptr_t kNoSocket = ~static_cast<std::uintptr_t>(0);
  std::uintptr_t socket_ = kNoSocket;
#else
  int socket_ = -1;
  std::vector<mmsghdr> messages_;
  std::vector<iovec> pieces_;
#endif
  std::uint64_t refusals_ = 0;
  std::uint64_t failures_ = 0;
};

}  // namespace media
