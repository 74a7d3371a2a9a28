/*
 * Turns encoded access units back into plain planes, so that tests can compare pictures with the
 * frames they sent. decodeH264 feeds one packet per element and after each one collects whatever
 * the decoder has ready, then drains it at the end. The copies are tightly packed, without the
 * decoder's row padding, and belong to the caller.
 */
#include "H264Decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace hwencode_test {

namespace {

// Rows in the decoder's frame lie linesize bytes apart, which may exceed the width, so each row is
// copied on its own.
void copyPlane(const AVFrame& frame, int plane, int width, int height,
               std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height);
  for (int row = 0; row < height; ++row)
    std::copy(frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane],
              frame.data[plane] + static_cast<std::ptrdiff_t>(row) * frame.linesize[plane] + width,
              out.begin() + static_cast<std::ptrdiff_t>(row) * width);
}

// One packet may yield no picture or several. The loop ends on any nonzero result, be it a need
// for more input, the end of the stream or an error.
void receiveAll(AVCodecContext* context, AVFrame* frame, std::vector<DecodedPicture>& decoded) {
  while (avcodec_receive_frame(context, frame) == 0) {
    DecodedPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    copyPlane(*frame, 0, frame->width, frame->height, picture.y);
    // Chroma is taken as 4:2:0, so a 1280x720 picture has 640x360 samples in each chroma plane.
    copyPlane(*frame, 1, frame->width / 2, frame->height / 2, picture.u);
    copyPlane(*frame, 2, frame->width / 2, frame->height / 2, picture.v);
    decoded.push_back(std::move(picture));
    av_frame_unref(frame);
  }
}

}  // namespace

std::vector<DecodedPicture> decodeH264(const std::vector<std::vector<std::uint8_t>>& pictures,
                                       std::string* error) {
  std::vector<DecodedPicture> decoded;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    if (error) *error = "no H.264 decoder";
    return decoded;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    if (error) *error = "cannot open the H.264 decoder";
    avcodec_free_context(&context);
    return decoded;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (const std::vector<std::uint8_t>& bytes : pictures) {
    // av_new_packet also allocates the padding that libavcodec requires behind the data, which the
    // vector does not have.
    if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) break;
    std::copy(bytes.begin(), bytes.end(), packet->data);
    const int sent = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    // A refused picture does not end the run: later ones are still tried, and the caller sees both
    // the message and the pictures that did decode.
    if (sent < 0 && error != nullptr) *error = "the decoder refused a picture";
    receiveAll(context, frame, decoded);
  }
  // A null packet tells the decoder that the input has ended, so it hands out pictures it was
  // still holding back. Without it, the last ones could be missing from the result.
  avcodec_send_packet(context, nullptr);
  receiveAll(context, frame, decoded);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return decoded;
}

}  // namespace hwencode_test
