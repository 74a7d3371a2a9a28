// The receiving end of the media benchmark: takes an RTP H.264 stream (single NAL units, FU-A,
// STAP-A) on a loopback port for a number of seconds, decodes it with libavcodec as it comes,
// reads the painter's time stamp from every picture and prints what it saw:
//   pictures N distinct D fps F screen_to_decoded_ms P50 P99 capture_to_decoded_ms P50 P99
// (the last pair from the capture time our sender puts in the first packet of a picture; "-"
// for a stream without it). Usage: bench_media_receiver PORT SECONDS
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Uses the steady clock because the painter's stamps come from it too, so on one machine the two
// can be subtracted.
std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Takes its own copy, so sorting leaves the caller's list alone. The index is rounded down: 100
// values at 0.99 give 98.01, hence element 98. An empty list gives -1.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct Decoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context = avcodec_alloc_context3(codec);
    // One thread and the low-delay flag keep the decoder from holding pictures back, which would
    // otherwise count as latency.
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_media_receiver PORT SECONDS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  // Receiving and decoding share one thread, so packets that arrive during a decode must wait in
  // the socket buffer.
  int size = 16 * 1024 * 1024;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    return 1;
  }
  Decoder decoder;
  std::vector<std::uint8_t> unit;  // the access unit being put together
  std::vector<std::uint8_t> datagram(65536);
  std::int64_t captureTime = -1;
  std::uint32_t currentTimestamp = 0;
  bool haveUnit = false;
  long pictures = 0;
  long distinct = 0;
  long decodeErrors = 0;
  unsigned lastStamp = 0;
  std::int64_t firstDistinctUs = 0;
  std::int64_t lastDistinctUs = 0;
  std::vector<double> screenToDecoded;
  std::vector<double> captureToDecoded;
  auto startCode = [&] { unit.insert(unit.end(), {0, 0, 0, 1}); };
  // Decodes the gathered unit and empties it, then measures each picture that comes out. An empty
  // unit is ignored.
  auto decode = [&](std::int64_t unitCaptureTime) {
    if (unit.empty()) return;
    // The packet gets its own buffer because libavcodec needs padding after the data, which the
    // vector lacks.
    av_new_packet(decoder.packet, static_cast<int>(unit.size()));
    std::copy(unit.begin(), unit.end(), decoder.packet->data);
    if (avcodec_send_packet(decoder.context, decoder.packet) < 0) ++decodeErrors;
    av_packet_unref(decoder.packet);
    unit.clear();
    while (avcodec_receive_frame(decoder.context, decoder.frame) == 0) {
      const std::int64_t now = nowMicros();
      ++pictures;
      const int width = decoder.frame->width;
      const int cell = width / 64;
      unsigned stamp = 0;
      for (int i = 0; i < 32; ++i) {
        // Samples only the middle of each cell, away from edges that compression blurs. At width
        // 1920 a cell is 30 pixels, and the sample is 15 by 15, starting 7 pixels in.
        const int x0 = i * width / 64 + cell / 4;
        long sum = 0;
        int count = 0;
        for (int y = cell / 4; y < cell * 3 / 4; ++y)
          for (int x = x0; x < x0 + cell / 2; ++x, ++count)
            sum += decoder.frame->data[0][static_cast<std::ptrdiff_t>(y) * decoder.frame->linesize[0] + x];
        // The first cell ends up as the highest bit, as painted. When a cell is too small to
        // sample, count stays 0 and the bit is 0, without a division by zero.
        stamp = (stamp << 1) | (count > 0 && sum / count > 128 ? 1u : 0u);
      }
      // A screen captured twice carries the same stamp; the repeat counts as a picture but not as
      // distinct.
      if (stamp != lastStamp) {
        ++distinct;
        if (firstDistinctUs == 0) firstDistinctUs = now;
        lastDistinctUs = now;
        // Unsigned subtraction survives the wrap of the 32-bit stamp: 0x00000010 - 0xFFFFFFF0 is
        // 32 ms. A misread stamp later than now becomes huge and is dropped by the limit below.
        const double latency = static_cast<double>(static_cast<unsigned>(now / 1000) - stamp);
        if (latency >= 0 && latency < 10000) screenToDecoded.push_back(latency);
        lastStamp = stamp;
      }
      if (unitCaptureTime >= 0) captureToDecoded.push_back(static_cast<double>(now - unitCaptureTime) / 1000.0);
      av_frame_unref(decoder.frame);
    }
  };
  const std::int64_t end = nowMicros() + static_cast<std::int64_t>(seconds * 1e6);
  while (nowMicros() < end) {
    pollfd waiting{sock, POLLIN, 0};
    // The short timeout lets the loop notice the end time even when no packets come.
    if (poll(&waiting, 1, 20) <= 0) continue;
    const ssize_t got = recv(sock, datagram.data(), datagram.size(), 0);
    if (got < 13) continue;
    const std::uint8_t* p = datagram.data();
    const bool marker = (p[1] & 0x80) != 0;
    const std::uint32_t timestamp = static_cast<std::uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    // The fixed RTP header is 12 bytes, followed by 4 for each contributing source counted in the
    // low four bits.
    std::size_t offset = 12 + 4 * static_cast<std::size_t>(p[0] & 0x0f);
    std::int64_t packetTime = -1;
    if ((p[0] & 0x10) != 0) {
      const std::size_t words = static_cast<std::size_t>(p[offset + 2] << 8 | p[offset + 3]);
      // 0xBEDE marks one-byte extension headers; 0x17 is element 1 with 8 bytes of data, read
      // below as a big-endian time.
      if (p[offset] == 0xBE && p[offset + 1] == 0xDE && p[offset + 4] == 0x17) {
        std::uint64_t t = 0;
        for (int i = 0; i < 8; ++i) t = t << 8 | p[offset + 5 + i];
        packetTime = static_cast<std::int64_t>(t);
      }
      offset += 4 + 4 * words;
    }
    // Must run before captureTime is replaced, since the finished unit still needs its own.
    if (haveUnit && timestamp != currentTimestamp) decode(captureTime);  // a picture without marker
    if (!haveUnit || timestamp != currentTimestamp) {
      currentTimestamp = timestamp;
      captureTime = packetTime;
      haveUnit = true;
    }
    const std::uint8_t* payload = p + offset;
    const std::size_t length = static_cast<std::size_t>(got) - offset;
    const std::uint8_t type = payload[0] & 0x1f;
    if (type >= 1 && type <= 23) {
      startCode();
      unit.insert(unit.end(), payload, payload + length);
    } else if (type == 24) {  // STAP-A: 16-bit sizes and units
      std::size_t at = 1;
      while (at + 2 <= length) {
        const std::size_t unitSize = static_cast<std::size_t>(payload[at] << 8 | payload[at + 1]);
        at += 2;
        if (at + unitSize > length) break;
        startCode();
        unit.insert(unit.end(), payload + at, payload + at + unitSize);
        at += unitSize;
      }
    } else if (type == 28 && length > 2) {
      // Only the first fragment rebuilds the NAL header, from the indicator's top three bits and
      // the type in the second byte: 0x7C and 0x85 give 0x65, an IDR slice.
      if ((payload[1] & 0x80) != 0) {
        startCode();
        unit.push_back(static_cast<std::uint8_t>((payload[0] & 0xe0) | (payload[1] & 0x1f)));
      }
      unit.insert(unit.end(), payload + 2, payload + length);
    }
    // Decoding at the marker avoids waiting for the next picture's first packet, which would add a
    // frame interval to the latency.
    if (marker) {
      decode(captureTime);
      haveUnit = false;
    }
  }
  // The time between the first and last distinct pictures holds one interval fewer than pictures:
  // 61 over one second is 60 fps.
  const double span = static_cast<double>(lastDistinctUs - firstDistinctUs) / 1e6;
  std::printf("pictures %ld distinct %ld fps %.1f errors %ld screen_to_decoded_ms %.1f %.1f", pictures, distinct,
              span > 0 ? static_cast<double>(distinct - 1) / span : 0.0, decodeErrors,
              percentile(screenToDecoded, 0.5), percentile(screenToDecoded, 0.99));
  if (captureToDecoded.empty())
    std::printf(" capture_to_decoded_ms - -\n");
  else
    std::printf(" capture_to_decoded_ms %.1f %.1f\n", percentile(captureToDecoded, 0.5),
                percentile(captureToDecoded, 0.99));
  return 0;
}
