#include "UdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "MediaTrace.h"

namespace media {

namespace {

// A 1080p key picture at a high rate is a few hundred kilobytes sent at once.
constexpr int kSendBuffer = 4 * 1024 * 1024;

}  // namespace

UdpSender::~UdpSender() { close(); }

void UdpSender::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

int UdpSender::open(const char* ipv4, std::uint16_t port) {
  close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &address.sin_addr) != 1 || port == 0) return -EINVAL;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return -errno;
  int size = kSendBuffer;
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close();
    return -error;
  }
  return 0;
}

std::size_t UdpSender::send(const std::vector<RtpPacket>& packets) {
  if (socket_ < 0 || packets.empty()) return 0;
  messages_.resize(packets.size());
  pieces_.resize(packets.size() * 2);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    pieces_[2 * i] = {const_cast<std::uint8_t*>(packets[i].header), packets[i].headerSize};
    pieces_[2 * i + 1] = {const_cast<std::uint8_t*>(packets[i].payload), packets[i].payloadSize};
    std::memset(&messages_[i], 0, sizeof messages_[i]);
    messages_[i].msg_hdr.msg_iov = &pieces_[2 * i];
    messages_[i].msg_hdr.msg_iovlen = packets[i].payloadSize > 0 ? 2 : 1;
  }
  std::size_t sent = 0;  // sent or given up
  std::size_t delivered = 0;
  int retries = 0;
  while (sent < packets.size()) {
    const int result = sendmmsg(socket_, &messages_[sent], static_cast<unsigned>(packets.size() - sent), 0);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
      delivered += static_cast<std::size_t>(result);
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    // A refusal is reported once and consumes no packet: the same packet goes again.
    if (error == ECONNREFUSED && retries++ < 4) {
      if (refusals_++ == 0) trace(kTraceInfo, "UdpSender::send: the receiver refuses the stream");
      continue;
    }
    if (failures_++ == 0) trace(kTraceFailure, "UdpSender::send: %s", std::strerror(error));
    // This packet is lost; the rest of the picture still goes.
    ++sent;
  }
  return delivered;
}

}  // namespace media
