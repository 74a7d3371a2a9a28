// A sender for the tests with receivers of other makers: streams through libMediaPort.so alone
// to a loopback UDP port, and reads back what such a receiver wrote.
//   media_cast free-port                       a free loopback UDP port, for the receiver
//   media_cast send PORT PICTURES FPS W H      streams the test pattern until at least PICTURES
//                                              were sent (40 s at most); prints "sent N"
//   media_cast exit-streaming PORT             returns from main while it streams, as a host
//                                              that forgets to stop; must end cleanly
//   media_cast check-yuv FILE W H              frames of raw I420 in FILE: prints "pictures N",
//                                              fails unless the pattern's numbers rise
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "MediaPortIntf.h"

namespace {

int freePort() {
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return 1;
  socklen_t length = sizeof local;
  getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
  close(probe);
  std::printf("%u\n", ntohs(local.sin_port));
  return 0;
}

int send(int port, unsigned long long pictures, unsigned fps, unsigned width, unsigned height) {
  setenv("LUMO_CAPTURE", "pattern", 1);
  set_media_port_tracefun([](unsigned level, const char*, char* text) {
    if (level <= 2) std::fprintf(stderr, "media: %s\n", text);
  });
  MediaPortIntf* media = createMediaPort();
  media->init();
  media->setItem(2);  // x264: the same pictures on every machine
  const StreamProfile profile{fps, width, height, 1, 23, 4000};
  if (media->setProfile(&profile) != 0 ||
      media->setDestination("127.0.0.1", static_cast<unsigned short>(port), 0) != 0)
    return 2;
  media->start();
  // By count, not by time: a loaded machine makes fewer pictures a second.
  MediaStatistics statistics{};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (getMediaStatistics(media, &statistics) == 0 && statistics.framesSent < pictures &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  media->stop();
  getMediaStatistics(media, &statistics);
  std::printf("sent %llu\n", static_cast<unsigned long long>(statistics.framesSent));
  return 0;
}

int exitWhileStreaming(int port) {
  setenv("LUMO_CAPTURE", "pattern", 1);
  set_media_port_tracefun([](unsigned, const char*, char* text) { std::fprintf(stderr, "media: %s\n", text); });
  MediaPortIntf* media = createMediaPort();
  media->init();
  media->setItem(2);
  const StreamProfile profile{60, 640, 360, 0, 23, 4000};
  media->setProfile(&profile);
  media->setDestination("127.0.0.1", static_cast<unsigned short>(port), 0);
  media->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;  // the media thread still runs while the exit handlers do theirs
}

int checkYuv(const char* path, int width, int height) {
  std::ifstream file(path, std::ios::binary);
  const std::size_t frameSize = static_cast<std::size_t>(width) * height * 3 / 2;
  std::vector<unsigned char> frame(frameSize);
  long pictures = 0;
  long long previous = -1;
  long long first = -1;
  int failures = 0;
  while (file.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameSize))) {
    // The number in the top row: 32 cells of width/64 pixels, white for a 1 bit.
    const int cell = width / 64;
    unsigned number = 0;
    for (int i = 0; i < 32; ++i) {
      const int x0 = i * width / 64 + cell / 4;
      long sum = 0;
      int count = 0;
      for (int y = cell / 4; y < cell * 3 / 4; ++y)
        for (int x = x0; x < x0 + cell / 2; ++x, ++count) sum += frame[static_cast<std::size_t>(y) * width + x];
      number = (number << 1) | (count > 0 && sum / count > 128 ? 1u : 0u);
    }
    if (static_cast<long long>(number) <= previous) {
      if (failures++ < 5) std::fprintf(stderr, "picture %ld carries %u after %lld\n", pictures, number, previous);
    }
    previous = number;
    if (first < 0) first = number;
    ++pictures;
  }
  if (file.gcount() != 0) {
    std::fprintf(stderr, "%lld bytes left over: not whole pictures of %dx%d\n",
                 static_cast<long long>(file.gcount()), width, height);
    ++failures;
  }
  std::printf("pictures %ld\nnumbers %lld to %lld\n", pictures, first, previous);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "free-port") == 0) return freePort();
  if (argc == 7 && std::strcmp(argv[1], "send") == 0)
    return send(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10), static_cast<unsigned>(std::atoi(argv[4])),
                static_cast<unsigned>(std::atoi(argv[5])), static_cast<unsigned>(std::atoi(argv[6])));
  if (argc == 3 && std::strcmp(argv[1], "exit-streaming") == 0) return exitWhileStreaming(std::atoi(argv[2]));
  if (argc == 5 && std::strcmp(argv[1], "check-yuv") == 0)
    return checkYuv(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: media_cast free-port | send PORT PICTURES FPS W H | check-yuv FILE W H\n");
  return 2;
}
