#pragma once
// libavcodec's H.264 decoder, fed one Annex B access unit at a time, low delay: a picture
// comes out for the unit that completes it, with the tag that unit went in with.
//
// Not thread-safe: one thread decodes, and the picture callback runs on it inside decode().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boxemu {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  const std::uint8_t* luma = nullptr;  // valid only during the callback
  int lumaStride = 0;
  bool corrupt = false;  // the decoder concealed errors in it
  std::int64_t tag = 0;  // the tag of the access unit it came from
};

class H264Decoder {
 public:
  using PictureSink = std::function<void(const DecodedPicture&)>;

  // `threads` 0 lets libavcodec choose; slice threads only, so no picture is held back.
  explicit H264Decoder(int threads = 0);
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // False when libavcodec has no H.264 decoder or could not open it; `error()` says why.
  bool ready() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }

  // Decodes one access unit. 0, or a negative libavcodec error for a unit it refused (the
  // decoder stays usable: the next key frame starts it again).
  int decode(const std::uint8_t* data, std::size_t size, std::int64_t tag, const PictureSink& sink);

  // The versions of libavcodec and libavutil as loaded, "major.minor.micro".
  static std::string libraryVersion();
  static std::string utilityLibraryVersion();
  // libavcodec's own log lines (concealed errors and the like) are dropped, process-wide.
  static void quietLibraryLog();

 private:
  struct Av;
  void* context_ = nullptr;  // AVCodecContext
  std::unique_ptr<Av> av_;
  std::string error_;
};

}  // namespace boxemu
