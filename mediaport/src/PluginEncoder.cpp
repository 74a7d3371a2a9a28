/*
 * Encodes I420 pictures with an encoder object that a library loaded at run time hands out.
 * create() and available() both go through loadPlugin(), which does its work on the first call and
 * gives later callers the same factory. After start(), encode() wraps the planes in a PlaneFrame
 * and calls EncodeFrame; the result comes back through onEncoded(), which fills the caller's
 * EncodedFrame by way of pending_. start() or update() must have succeeded first, and the frame's
 * size must equal that in settings_, or encode() fails.
 */
#include "PluginEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "MediaTrace.h"
#include "platform/SharedLibrary.h"

namespace media {

namespace {

constexpr const char* kPluginName = "HwEncode";
constexpr std::uint16_t kMaxPayloadSize = 1200;

// The plug-in's lines end in a newline of their own.
void pluginTrace(unsigned level, const char* format, va_list arguments) {
  // Formatted here because the arguments arrive as a va_list, which trace() does not take; text
  // beyond 511 bytes is cut.
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  // Passed as an argument, not as the format, so a percent sign in the finished text is not read
  // as a conversion.
  trace(level, "%s", text);
}

// The folder of the object that holds this function: the media library in the product.
std::string ownFolder() {
  // The address of a function inside this object tells the loader which file to look up.
  const std::string folder = platform::folderOfLoadedObject(reinterpret_cast<const void*>(&ownFolder));
  return folder.empty() ? std::string(".") : folder;
}

CreateIntelH264EncoderFun loadPlugin() {
  static std::once_flag once;
  static CreateIntelH264EncoderFun create = nullptr;
  // A failed load is remembered too: create stays null and later calls return null without another
  // try.
  std::call_once(once, [] {
    const std::string path = ownFolder() + "/" + platform::libraryFileName(kPluginName);
    std::string error;
    void* handle = platform::openLibrary(path, error);
    if (handle == nullptr) {
      trace(kTraceInfo, "PluginEncoder: no plug-in: %s", error.c_str());
      return;
    }
    auto setTrace = reinterpret_cast<SetTraceFunFun>(platform::librarySymbol(handle, "SetTraceFun"));
    create = reinterpret_cast<CreateIntelH264EncoderFun>(platform::librarySymbol(handle, "createIntelH264Encoder"));
    if (create == nullptr || setTrace == nullptr) {
      trace(kTraceFailure, "PluginEncoder: %s lacks its exports", path.c_str());
      // The factory may have been found while SetTraceFun was not; callers test only this pointer,
      // so it has to be null again.
      create = nullptr;
      return;
    }
    setTrace(pluginTrace);
    trace(kTraceInfo, "PluginEncoder: loaded %s", path.c_str());
  });
  return create;
}

// Our I420 planes, as the plug-in reads a frame.
class PlaneFrame final : public webrtc::VideoFrame {
 public:
  // Keeps a reference, so the I420Frame must outlive this object; encode() makes one for a single
  // call.
  explicit PlaneFrame(const I420Frame& frame) : frame_(frame) {}
  const std::uint8_t* buffer(webrtc::PlaneType plane) const override {
    return plane == webrtc::kYPlane ? frame_.y : plane == webrtc::kUPlane ? frame_.u : frame_.v;
  }
  std::int32_t stride(webrtc::PlaneType plane) const override {
    return plane == webrtc::kYPlane ? frame_.strideY : plane == webrtc::kUPlane ? frame_.strideU : frame_.strideV;
  }
  std::int32_t width() const override { return frame_.width; }
  std::int32_t height() const override { return frame_.height; }
  std::uint32_t timestamp() const override {
    // Microseconds to 90 kHz ticks: 1,000,000 us gives 90,000. The cast keeps the low 32 bits, so
    // the value wraps.
    return static_cast<std::uint32_t>(frame_.captureTimeUs * 9 / 100);
  }
  std::int64_t renderTimeMs() const override { return frame_.captureTimeUs / 1000; }

 private:
  const I420Frame& frame_;
};

}  // namespace

std::unique_ptr<PluginEncoder> PluginEncoder::create() {
  CreateIntelH264EncoderFun createEncoder = loadPlugin();
  if (createEncoder == nullptr) return nullptr;
  H264Encoder* encoder = createEncoder();
  if (encoder == nullptr) return nullptr;
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<PluginEncoder>(new PluginEncoder(encoder));
}

bool PluginEncoder::available() {
  CreateIntelH264EncoderFun createEncoder = loadPlugin();
  if (createEncoder == nullptr) return false;
  H264Encoder* encoder = createEncoder();
  if (encoder == nullptr) return false;
  delete encoder;
  return true;
}

PluginEncoder::PluginEncoder(H264Encoder* encoder) : encoder_(encoder) {}

PluginEncoder::~PluginEncoder() {
  // The sink is detached first, so that nothing handed out during the release reaches an object
  // that is being destroyed.
  encoder_->SetEncodedSink(nullptr);
  encoder_->ReleaseEncoder();
  delete encoder_;
}

int PluginEncoder::start(const EncoderSettings& settings) {
  // The casts below narrow the sides to 16 bits and the frame rate to 8; larger values would turn
  // into other numbers.
  if (settings.width > 0xffff || settings.height > 0xffff || settings.framerate > 255) return kEncoderFailed;
  webrtc::CodecSettings codec;
  std::snprintf(codec.name, sizeof codec.name, "H264");
  codec.payloadType = 96;
  codec.width = static_cast<std::uint16_t>(settings.width);
  codec.height = static_cast<std::uint16_t>(settings.height);
  // The plug-in uses 16 bits of the rate.
  codec.maxBitrate = static_cast<std::uint32_t>(std::min(settings.maxKbps, 0xffff));
  codec.startBitrate = codec.maxBitrate;
  codec.maxFramerate = static_cast<std::uint8_t>(settings.framerate);
  encoder_->SetEncodedSink(this);
  const std::int32_t result = encoder_->InitializeEncoder(&codec, 1, kMaxPayloadSize);
  if (result != 0) {
    trace(kTraceFailure, "PluginEncoder::start: the plug-in refused %dx%d (%d)", settings.width,
          settings.height, result);
    // An earlier start may have succeeded. Clearing the flag makes encode() refuse and the next
    // update() begin again with start().
    started_ = false;
    return kEncoderFailed;
  }
  settings_ = settings;
  started_ = true;
  framesWithoutPicture_ = 0;
  // A receiver can begin decoding only at an IDR, so the first picture after a start is asked to
  // be one.
  encoder_->RequestIdrFrame();
  return 0;
}

int PluginEncoder::update(const EncoderSettings& settings) {
  if (!started_) return start(settings);
  if (settings == settings_) return 0;
  // Only the rates change in place. A new size, or a rate change the plug-in refuses, falls
  // through to start(), which also asks for a new IDR.
  if (settings.width == settings_.width && settings.height == settings_.height) {
    if (encoder_->UpdateTargetRates(static_cast<std::uint32_t>(std::min(settings.maxKbps, 0xffff)),
                                    static_cast<std::uint32_t>(settings.framerate)) == 0) {
      settings_ = settings;
      return 0;
    }
  }
  return start(settings);
}

std::int32_t PluginEncoder::onEncoded(webrtc::EncodedPicture& picture, const webrtc::CodecSpecificInfo*,
                                      const webrtc::FragmentTable* fragments) {
  // pending_ is set only while encode() runs; a picture delivered at another time has no frame to
  // go to and is ignored.
  if (pending_ == nullptr || picture.buffer == nullptr || fragments == nullptr) return 0;
  EncodedFrame& out = *pending_;
  out.data = picture.buffer;
  out.size = picture.length;
  out.nals.clear();
  // The plug-in's frame type is the same for every picture: an IDR slice tells them apart.
  out.keyFrame = false;
  // Each offset has to point at the NAL header byte, whose low five bits are the type: 5 is an IDR
  // slice, 9 a delimiter.
  for (std::uint16_t i = 0; i < fragments->count; ++i) {
    const std::uint32_t offset = fragments->offsets[i];
    const std::uint32_t length = fragments->lengths[i];
    // The offset is checked first so that the subtraction cannot wrap. In a 100-byte picture,
    // offset 90 with length 20 is skipped, because only 10 bytes are left.
    if (length == 0 || offset >= picture.length || length > picture.length - offset) continue;
    // Access unit delimiters carry nothing a receiver over RTP needs.
    if ((picture.buffer[offset] & 0x1f) == 9) continue;
    out.nals.push_back({offset, length});
    if ((picture.buffer[offset] & 0x1f) == 5) out.keyFrame = true;
  }
  out.width = settings_.width;
  out.height = settings_.height;
  // A picture with nothing but delimiters or bad ranges counts as none.
  delivered_ = !out.nals.empty();
  return 0;
}

int PluginEncoder::encode(const I420Frame& frame, bool keyFrame, EncodedFrame& out) {
  if (!started_ || frame.width != settings_.width || frame.height != settings_.height)
    return kEncoderFailed;
  if (keyFrame) encoder_->RequestIdrFrame();
  PlaneFrame input(frame);
  webrtc::CodecSpecificInfo info;
  pending_ = &out;
  delivered_ = false;
  // onEncoded() has to run before this call returns; otherwise delivered_ stays false and the
  // frame counts as one without a picture.
  const std::int32_t result = encoder_->EncodeFrame(input, &info, nullptr);
  pending_ = nullptr;
  if (result < 0) {
    trace(kTraceFailure, "PluginEncoder::encode: the plug-in failed (%d)", result);
    return kEncoderFailed;
  }
  if (!delivered_) {
    // Counts frames in a row: at 60 fps the 60th without a picture fails, at 1 fps the 5th, since
    // the floor of 5 keeps a low frame rate from failing at the first miss.
    if (++framesWithoutPicture_ >= std::max(settings_.framerate, 5)) {
      trace(kTraceFailure, "PluginEncoder::encode: no picture for %d frames", framesWithoutPicture_);
      return kEncoderFailed;
    }
    return kNoPicture;
  }
  framesWithoutPicture_ = 0;
  out.captureTimeUs = frame.captureTimeUs;
  return kEncodedPicture;
}

}  // namespace media
