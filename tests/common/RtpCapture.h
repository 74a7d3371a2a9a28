#pragma once
// Runs an outside RTP sender (ffmpeg, GStreamer) against a UDP socket on 127.0.0.1 and keeps
// every datagram it sent, in order, so that a test or benchmark can replay a stream that
// nobody here packetised, as often and as lossy as it likes. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rtpcapture {

using Datagram = std::vector<std::uint8_t>;

// Whether `program` can be found on the PATH.
inline bool available(const std::string& program) {
  const std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs `/bin/sh -c command` with every "PORT" in it replaced by the port of a fresh UDP
// socket on 127.0.0.1, until it ends (or `limit` passes: then it is killed), and returns what
// arrived. `status` gets the exit status (-1 when killed or not started).
inline std::vector<Datagram> capture(std::string command, std::chrono::milliseconds limit, int* status = nullptr) {
  std::vector<Datagram> datagrams;
  if (status != nullptr) *status = -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int buffer = 16 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return datagrams;
  }
  const std::string port = std::to_string(ntohs(address.sin_port));
  for (std::size_t at; (at = command.find("PORT")) != std::string::npos;) command.replace(at, 4, port);
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  std::vector<std::uint8_t> scratch(65536);
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    // Once the sender has ended, what it sent is already queued: a short quiet ends the wait.
    if (poll(&polled, 1, ended ? 50 : 20) == 1) {
      const ssize_t got = recv(fd, scratch.data(), scratch.size(), 0);
      if (got > 0) datagrams.emplace_back(scratch.begin(), scratch.begin() + got);
      continue;
    }
    if (ended) break;
    int childStatus = 0;
    if (waitpid(child, &childStatus, WNOHANG) == child) {
      ended = true;
      if (status != nullptr) *status = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      break;
    }
  }
  close(fd);
  return datagrams;
}

// An ffmpeg sender of `frames` pictures of its test source at `size` ("320x240"), 25 a second,
// libx264 with a key frame every `gop` pictures, as RTP to 127.0.0.1:PORT. `filter` may add a
// -vf chain. Not paced (-re is left out), so a capture takes well under the stream's length.
inline std::string ffmpegSender(int frames, const std::string& size, int gop, const std::string& filter = {}) {
  return "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
         std::to_string(frames) + (filter.empty() ? "" : " -vf " + filter) +
         " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -tune zerolatency -g " + std::to_string(gop) +
         " -bf 0 -f rtp rtp://127.0.0.1:PORT?pkt_size=1200 >/dev/null";  // stdout: the SDP
}

}  // namespace rtpcapture
