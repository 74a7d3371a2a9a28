// Our RTP packetiser and sender against libavformat's RTP muxer, on the same 1080p pictures
// (x264 at the "Performance" profile over the moving test pattern), each sending to a loopback
// UDP port: the time to put one picture on the wire.
extern "C" {
#include <libavformat/avformat.h>
}
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FrameConverter.h"
#include "RtpPacketizer.h"
#include "TestPatternSource.h"
#include "UdpSender.h"
#include "X264Encoder.h"

namespace {

// One encoded picture, copied out of the encoder's output so that it outlives the next encode()
// into the same `out`.
struct Picture {
  std::vector<std::uint8_t> bytes;
  std::vector<media::NalUnit> nals;
};

const std::vector<Picture>& pictures() {
  // Built on the first call and kept for the process. Both benchmarks call this before their timed
  // loop, so capture, conversion and encoding stay out of the measurement.
  static const std::vector<Picture> all = [] {
    std::vector<Picture> made;
    media::TestPatternSource source;
    source.open(0);
    media::FrameConverter converter;
    media::X264Encoder encoder;
    media::EncoderSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.framerate = 60;
    encoder.start(settings);
    media::EncodedFrame out;
    for (int i = 0; i < 120; ++i) {
      media::CapturedPicture captured;
      source.capture(captured);
      media::I420Frame frame;
      converter.convert(captured, 1920, 1080, frame);
      // A round that yields no picture is skipped, so there can be fewer than 120; the benchmarks
      // therefore wrap by all.size().
      if (encoder.encode(frame, false, out) != media::kEncodedPicture) continue;
      made.push_back({std::vector<std::uint8_t>(out.data, out.data + out.size), out.nals});
    }
    return made;
  }();
  return all;
}

// A loopback port that takes datagrams and is never read (the kernel drops what overflows).
class Sink {
 public:
  Sink() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `local` has port 0, which makes the kernel pick a free port; getsockname() then reads back
    // which one, in network byte order.
    bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~Sink() { close(socket_); }
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

void BM_OurPacketizerAndSender(benchmark::State& state) {
  const auto& all = pictures();
  Sink sink;
  media::UdpSender sender;
  sender.open("127.0.0.1", sink.port());
  media::RtpPacketizer packetizer;
  std::vector<media::RtpPacket> packets;
  std::size_t index = 0;
  std::int64_t time = 0;
  for (auto _ : state) {
    // Wraps round the stored pictures: with 120 of them, iteration 120 sends picture 0 again.
    const Picture& picture = all[index++ % all.size()];
    media::EncodedFrame frame;
    frame.data = picture.bytes.data();
    frame.size = picture.bytes.size();
    frame.nals = picture.nals;
    // One period at 60 fps in microseconds, so timestamps keep rising even when the pictures
    // repeat.
    frame.captureTimeUs = time += 16667;
    packetizer.packetize(frame, packetizer.rtpTime(time), packets);
    benchmark::DoNotOptimize(sender.send(packets));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurPacketizerAndSender);

void BM_LibavformatRtpMuxer(benchmark::State& state) {
  const auto& all = pictures();
  Sink sink;
  AVFormatContext* context = nullptr;
  const std::string url = "rtp://127.0.0.1:" + std::to_string(sink.port()) + "?pkt_size=1200";
  avformat_alloc_output_context2(&context, nullptr, "rtp", url.c_str());
  AVStream* stream = avformat_new_stream(context, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_H264;
  stream->codecpar->width = 1920;
  stream->codecpar->height = 1080;
  // Ticks of 1/90000 s: at 60 fps a picture lasts 90000 / 60 = 1500 of them, the step of `pts`
  // below.
  stream->time_base = AVRational{1, 90000};
  // The output has to be open before the header is written, and || tries the header only if
  // opening worked.
  if (avio_open(&context->pb, url.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(context, nullptr) < 0) {
    state.SkipWithError("libavformat's RTP muxer did not open");
    return;
  }
  AVPacket* packet = av_packet_alloc();
  std::size_t index = 0;
  std::int64_t pts = 0;
  for (auto _ : state) {
    const Picture& picture = all[index++ % all.size()];
    // This allocation and the copy below are inside the timed loop, so they count towards the
    // muxer's time; the other benchmark points its frame at the stored bytes instead.
    av_new_packet(packet, static_cast<int>(picture.bytes.size()));
    std::copy(picture.bytes.begin(), picture.bytes.end(), packet->data);
    packet->pts = packet->dts = pts += 1500;
    packet->stream_index = 0;
    benchmark::DoNotOptimize(av_write_frame(context, packet));
    // av_write_frame() leaves the packet's reference with the caller, so each round must drop it
    // before av_new_packet() fills the packet again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // The trailer needs the context and its output still open, and freeing the context does not
  // close `pb`, hence this order.
  av_write_trailer(context);
  avio_closep(&context->pb);
  avformat_free_context(context);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibavformatRtpMuxer);

}  // namespace

BENCHMARK_MAIN();
