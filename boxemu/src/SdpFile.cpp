/*
 * Describes a local H.264 RTP stream as SDP text and writes text to a file, returning 0 or a
 * negative errno.
 */
#include "boxemu/SdpFile.h"

#include <cerrno>
#include <cstdio>

namespace boxemu {

std::string forwardSdp(std::uint16_t port) {
  return "v=0\r\n"
         "o=- 0 0 IN IP4 127.0.0.1\r\n"
         "s=cast forwarded by the box emulator\r\n"
         "c=IN IP4 127.0.0.1\r\n"
         "t=0 0\r\n"
         "m=video " +
         std::to_string(port) +
         " RTP/AVP 96\r\n"
         "a=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=1\r\n";
}

int writeTextFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return -errno;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int error = written ? 0 : -errno;
  // Closing flushes buffered data, so a full disk may show only here; an earlier write error takes
  // precedence.
  if (std::fclose(file) != 0 && written) return -errno;
  return error;
}

}  // namespace boxemu
