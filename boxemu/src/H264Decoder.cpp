/*
 * Decodes H.264 through libavcodec and hands each picture's luma plane to a callback. The
 * constructor opens the codec or leaves a text in error_; decode() then sends one packet and
 * drains the pictures that are ready. One packet and one frame are reused by all calls, so calls
 * on the same decoder must not overlap.
 */
#include "boxemu/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace boxemu {

struct H264Decoder::Av {
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

namespace {

AVCodecContext* contextOf(void* context) { return static_cast<AVCodecContext*>(context); }

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

H264Decoder::H264Decoder(int threads) : av_(std::make_unique<Av>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    error_ = "libavcodec has no H.264 decoder";
    return;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  av_->packet = av_packet_alloc();
  av_->frame = av_frame_alloc();
  if (context == nullptr || av_->packet == nullptr || av_->frame == nullptr) {
    // Accepts a null context. The packet and frame stay with av_ and are freed by the destructor.
    avcodec_free_context(&context);
    error_ = "out of memory";
    return;
  }
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_count = threads;
  // Slice threads share the work within one picture; frame threads would hold pictures back,
  // adding delay with each thread.
  context->thread_type = FF_THREAD_SLICE;
  const int opened = avcodec_open2(context, codec, nullptr);
  if (opened < 0) {
    avcodec_free_context(&context);
    error_ = "cannot open the H.264 decoder: " + avError(opened);
    return;
  }
  // Set only after a successful open, as decode() takes a non-null context_ to mean a usable
  // decoder.
  context_ = context;
}

H264Decoder::~H264Decoder() {
  AVCodecContext* context = contextOf(context_);
  avcodec_free_context(&context);
  av_packet_free(&av_->packet);
  av_frame_free(&av_->frame);
}

int H264Decoder::decode(const std::uint8_t* data, std::size_t size, std::int64_t tag, const PictureSink& sink) {
  AVCodecContext* context = contextOf(context_);
  if (context == nullptr) return AVERROR(EINVAL);
  // An empty packet would tell libavcodec that the stream has ended, and packet->size is an int,
  // so both cases stop here.
  if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return AVERROR_INVALIDDATA;
  AVPacket* packet = av_->packet;
  // A packet without a buffer of its own is copied by libavcodec into a padded one, so the
  // caller's bytes need no padding and may be reused at once.
  packet->data = const_cast<std::uint8_t*>(data);
  packet->size = static_cast<int>(size);
  // The tag comes back as frame->pts, which lets the sink match a picture to the data it came
  // from.
  packet->pts = tag;
  packet->dts = tag;
  int result = avcodec_send_packet(context, packet);
  packet->data = nullptr;
  packet->size = 0;
  // EAGAIN means the packet was not taken because pictures are waiting. They are drained below,
  // and the EAGAIN is still returned at the end.
  if (result < 0 && result != AVERROR(EAGAIN)) return result;
  AVFrame* frame = av_->frame;
  for (;;) {
    const int got = avcodec_receive_frame(context, frame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) return got;
    DecodedPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    // Points into the reused frame, which is released right after the sink returns: the sink must
    // copy what it wants to keep.
    picture.luma = frame->data[0];
    picture.lumaStride = frame->linesize[0];
    picture.corrupt = (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
    picture.tag = frame->pts;
    if (sink) sink(picture);
    av_frame_unref(frame);
  }
  return result < 0 ? result : 0;
}

namespace {

std::string versionText(unsigned version) {
  // The number packs major, minor and micro: 0x010203 gives "1.2.3".
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

}  // namespace

std::string H264Decoder::libraryVersion() { return versionText(avcodec_version()); }

std::string H264Decoder::utilityLibraryVersion() { return versionText(avutil_version()); }

// The level applies to the whole process, not to one decoder.
void H264Decoder::quietLibraryLog() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace boxemu
