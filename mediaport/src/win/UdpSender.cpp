// The Windows sender behind UdpSender.h: one WSASend per packet (Winsock has no call that
// sends several datagrams), header and payload gathered from where they lie. A receiver that
// is not there makes Winsock fail a later send on the connected socket with WSAECONNRESET:
// counted as a refusal, and the packet is sent again.
#include "UdpSender.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <mutex>

#include "MediaTrace.h"

namespace media {

namespace {

constexpr int kSendBuffer = 4 * 1024 * 1024;

// The process may not have started Winsock yet; each start is counted and stays for the
// process's life.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string errorText(int error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "socket error " + std::to_string(error) : message;
}

}  // namespace

UdpSender::~UdpSender() { close(); }

void UdpSender::close() {
  if (socket_ != kNoSocket) closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNoSocket;
}

int UdpSender::open(const char* ipv4, std::uint16_t port) {
  close();
  startWinsock();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &address.sin_addr) != 1 || port == 0) return -EINVAL;
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) return -EIO;
  socket_ = static_cast<std::uintptr_t>(handle);
  int size = kSendBuffer;
  setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close();
    return -ECONNREFUSED;
  }
  return 0;
}

std::size_t UdpSender::send(const std::vector<RtpPacket>& packets) {
  if (socket_ == kNoSocket || packets.empty()) return 0;
  const SOCKET handle = static_cast<SOCKET>(socket_);
  std::size_t delivered = 0;
  for (const RtpPacket& packet : packets) {
    WSABUF pieces[2] = {
        {static_cast<ULONG>(packet.headerSize), reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(packet.header))},
        {static_cast<ULONG>(packet.payloadSize), reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(packet.payload))},
    };
    const DWORD count = packet.payloadSize > 0 ? 2 : 1;
    for (int retries = 0;;) {
      DWORD sent = 0;
      if (WSASend(handle, pieces, count, &sent, 0, nullptr, nullptr) == 0) {
        ++delivered;
        break;
      }
      const int error = WSAGetLastError();
      if (error == WSAEINTR) continue;
      // A refusal is reported once and consumes no packet: the same packet goes again.
      if (error == WSAECONNRESET && retries++ < 4) {
        if (refusals_++ == 0) trace(kTraceInfo, "UdpSender::send: the receiver refuses the stream");
        continue;
      }
      if (failures_++ == 0) trace(kTraceFailure, "UdpSender::send: %s", errorText(error).c_str());
      break;  // this packet is lost; the rest of the picture still goes
    }
  }
  return delivered;
}

}  // namespace media
