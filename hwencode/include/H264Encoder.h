#pragma once
// The encoder plug-in's interface. The host and libHwEncode.so are both built against this one
// header: the records they exchange, the abstract encoder whose virtual slots the host calls by
// position, and the two functions the plug-in exports with C names. Adding, removing or
// reordering a virtual operation or a record field breaks every host built before the change.
//
// Ownership across the boundary: the plug-in allocates every encoder and the host deletes it only
// through its virtual destructor, so allocation and release use the plug-in's heap. The host owns
// the sink, the settings, the frames and the codec-specific information; the encoder owns the
// picture buffer and the fragment arrays, which the host must not keep beyond the sink call.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Exported by the library that defines it: by visibility here, by its .def file on Windows.
#ifdef _WIN32
#define HWENCODE_EXPORT
#else
#define HWENCODE_EXPORT __attribute__((visibility("default")))
#endif

namespace webrtc {

enum VideoFrameType : std::int32_t {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kGoldenFrame = 2,
  kAltRefFrame = 3,
  kSkipFrame = 4,
};

enum PlaneType : std::int32_t {
  kYPlane = 0,
  kUPlane = 1,
  kVPlane = 2,
};

// The settings of one encoding. The encoder reads payloadType, width, height, maxBitrate and
// maxFramerate; the other fields are the host's.
struct CodecSettings {
  std::int32_t codecType = 0;
  char name[32] = {};
  std::uint8_t payloadType = 0;
  std::uint16_t width = 0;            // pixels
  std::uint16_t height = 0;           // pixels
  std::uint32_t startBitrate = 0;     // kbit/s
  std::uint32_t maxBitrate = 0;       // kbit/s, the encoder's target; only its low 16 bits are used
  std::uint32_t minBitrate = 0;       // kbit/s
  std::uint8_t maxFramerate = 0;      // frames per second
  std::uint8_t qpMax = 0;
  std::uint8_t numberOfSimulcastStreams = 0;
};

// Passed to EncodeFrame and handed on to the sink untouched.
struct CodecSpecificInfo {
  std::int32_t codecType = 0;
  std::uint8_t codecData[16] = {};
};

// One I420 input frame: a full-size Y plane, U and V planes of half width and half height.
class VideoFrame {
 public:
  virtual ~VideoFrame() = default;
  virtual const std::uint8_t* buffer(PlaneType plane) const = 0;
  virtual std::int32_t stride(PlaneType plane) const = 0;
  virtual std::int32_t width() const = 0;
  virtual std::int32_t height() const = 0;
  virtual std::uint32_t timestamp() const = 0;
  virtual std::int64_t renderTimeMs() const = 0;
};

// One encoded picture, an H.264 Annex B byte stream in buffer[0 .. length-1]. The bytes stay valid
// until the next EncodeFrame on the same encoder.
struct EncodedPicture {
  std::uint32_t encodedWidth = 0;
  std::uint32_t encodedHeight = 0;
  std::uint32_t timestamp = 0;        // the input frame's timestamp
  std::int64_t ntpTimeMs = 0;
  std::int64_t captureTimeMs = 0;
  VideoFrameType frameType = kKeyFrame;
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;           // bytes of this picture
  std::uint32_t size = 0;             // capacity
  bool completeFrame = false;
};

// The NAL units of one picture: entry i starts at offsets[i] (the NAL unit's header byte, after its
// start code) and is lengths[i] bytes long. The four arrays always have the same number of entries.
class FragmentTable {
 public:
  FragmentTable() = default;
  ~FragmentTable() { freeArrays(); }
  FragmentTable(const FragmentTable&) = delete;
  FragmentTable& operator=(const FragmentTable&) = delete;

  // Gives the four arrays `newCount` entries each, keeping the current entries and zero-filling
  // the new ones, and records newCount as the count. Never shrinks. Throws std::bad_alloc.
  void grow(std::uint16_t newCount) {
    if (newCount <= count) return;
    std::unique_ptr<std::uint32_t[]> newOffsets(new std::uint32_t[newCount]());
    std::unique_ptr<std::uint32_t[]> newLengths(new std::uint32_t[newCount]());
    std::unique_ptr<std::uint16_t[]> newTimeDiffs(new std::uint16_t[newCount]());
    std::unique_ptr<std::uint8_t[]> newPayloadTypes(new std::uint8_t[newCount]());
    if (count > 0) {
      std::memcpy(newOffsets.get(), offsets, count * sizeof *offsets);
      std::memcpy(newLengths.get(), lengths, count * sizeof *lengths);
      std::memcpy(newTimeDiffs.get(), timeDiffs, count * sizeof *timeDiffs);
      std::memcpy(newPayloadTypes.get(), payloadTypes, count * sizeof *payloadTypes);
    }
    freeArrays();
    offsets = newOffsets.release();
    lengths = newLengths.release();
    timeDiffs = newTimeDiffs.release();
    payloadTypes = newPayloadTypes.release();
    count = newCount;
  }

  std::uint16_t count = 0;
  std::uint32_t* offsets = nullptr;
  std::uint32_t* lengths = nullptr;
  std::uint16_t* timeDiffs = nullptr;
  std::uint8_t* payloadTypes = nullptr;

 private:
  void freeArrays() {
    delete[] offsets;
    delete[] lengths;
    delete[] timeDiffs;
    delete[] payloadTypes;
  }
};

// Receives every encoded picture, on the thread that called EncodeFrame, before EncodeFrame
// returns. The result is ignored.
class EncodedSink {
 public:
  virtual ~EncodedSink() = default;
  virtual std::int32_t onEncoded(EncodedPicture& picture, const CodecSpecificInfo* info,
                                 const FragmentTable* fragments) = 0;
};

// The abstract video encoder. One encoder is used by one host thread at a time; it has no lock,
// so every operation, the IDR requests included, comes from that thread (or is serialised by
// the host). No operation throws. Results: 0 for success unless an operation says otherwise.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Sets the encoder up for `settings`; a second call releases the current state first.
  // The number of cores and the maximum payload size are not used. 0; a negative value when
  // `settings` is null or no hardware encode session takes them (the encoder is then left
  // released, and a later call may try again).
  virtual std::int32_t InitializeEncoder(const CodecSettings* settings, std::int32_t numberOfCores,
                                         std::uint32_t maxPayloadSize) = 0;
  // Keeps `sink` (not owned) for every later picture; null stops delivery. 0.
  virtual std::int32_t SetEncodedSink(EncodedSink* sink) = 0;
  // Closes the encode session and frees the picture buffer; InitializeEncoder may follow. 0.
  virtual std::int32_t ReleaseEncoder() = 0;
  // Encodes one frame on the calling thread, which waits for the hardware; the picture, if any,
  // reaches the sink before the call returns. 0 when the frame was taken (a picture may or may
  // not follow; after a lost device the encoder has reset itself, with an IDR picture next),
  // 1 when it was dropped (not initialised, a frame of another size, a busy or refusing
  // device). `frameTypes` is not used.
  virtual std::int32_t EncodeFrame(const VideoFrame& frame, const CodecSpecificInfo* info,
                                   const std::vector<VideoFrameType>* frameTypes) = 0;
  // Not used by this encoder. 0.
  virtual std::int32_t UpdateChannelState(std::uint32_t packetLoss, std::int64_t roundTripMs) = 0;
  // Not used by this encoder: the rates come from InitializeEncoder. 0.
  virtual std::int32_t UpdateTargetRates(std::uint32_t bitrateKbps, std::uint32_t frameRate) = 0;
  virtual std::int32_t UnsupportedControl(bool /*enable*/) { return -1; }
  virtual std::int32_t UnsupportedQuery(std::uint8_t* /*buffer*/, std::int32_t /*size*/) {
    return -1;
  }
};

}  // namespace webrtc

// An H.264 encoder: the base interface plus the IDR-frame request.
class H264Encoder : public webrtc::VideoEncoder {
 public:
  // Makes the next submitted frame an IDR frame; only notes the request (the encoder thread's
  // rule applies: no lock). 0.
  virtual std::int32_t RequestIdrFrame() = 0;
  // The same as RequestIdrFrame. 0.
  virtual std::int32_t ForceIdrFrame() = 0;
};

extern "C" {
// The host's trace function: level (2 failures, 3 refused frames, 4 information), a printf format
// that begins "%s(%d): " and its arguments.
typedef void (*HwEncodeTraceFun)(unsigned level, const char* format, va_list arguments);

// A new encoder on the hardware encoder, or null when there is none (no runtime, no device, no
// memory). Never throws; any thread. The caller deletes the encoder through its virtual
// destructor.
HWENCODE_EXPORT H264Encoder* createIntelH264Encoder();
// Routes every later trace line to `traceFun`; null drops them. Must not overlap with encoders
// in use: the trace function has no lock.
HWENCODE_EXPORT void SetTraceFun(HwEncodeTraceFun traceFun);

// The exports as the host looks them up by name.
typedef H264Encoder* (*CreateIntelH264EncoderFun)();
typedef void (*SetTraceFunFun)(HwEncodeTraceFun traceFun);
}
