#include "EncoderTestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

namespace hwencode_test {

// Chroma sizes round up, so a width of 5 gives 3 chroma samples. Each plane is allocated as stride
// times rows, with the padding included.
TestFrame::TestFrame(int width, int height, int padding) : width_(width), height_(height) {
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  strides_[webrtc::kYPlane] = width + padding;
  strides_[webrtc::kUPlane] = chromaWidth + padding;
  strides_[webrtc::kVPlane] = chromaWidth + padding;
  rows_[webrtc::kYPlane] = height;
  rows_[webrtc::kUPlane] = chromaHeight;
  rows_[webrtc::kVPlane] = chromaHeight;
  for (int plane = 0; plane < 3; ++plane)
    planes_[plane].assign(static_cast<std::size_t>(strides_[plane]) * rows_[plane], 0);
}

void TestFrame::fill(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  planes_[webrtc::kYPlane].assign(planes_[webrtc::kYPlane].size(), y);
  planes_[webrtc::kUPlane].assign(planes_[webrtc::kUPlane].size(), u);
  planes_[webrtc::kVPlane].assign(planes_[webrtc::kVPlane].size(), v);
}

// Luma stays within 32 to 223 and changes every four samples along the diagonal. Each phase adds
// 2: at row 0, column 0, phase 3 gives 32 + (0 + 6) % 192 = 38. The columns run over the stride,
// so the padding continues the gradient.
void TestFrame::paint(int phase, std::uint8_t u, std::uint8_t v) {
  fill(0, u, v);
  for (int row = 0; row < rows_[webrtc::kYPlane]; ++row)
    for (int column = 0; column < strides_[webrtc::kYPlane]; ++column)
      planes_[webrtc::kYPlane][static_cast<std::size_t>(row) * strides_[webrtc::kYPlane] +
                               column] =
          static_cast<std::uint8_t>(32 + ((row + column) / 4 + phase * 2) % 192);
}

// A dropped plane only looks missing to the encoder; its storage stays, and sample() can still
// read it.
const std::uint8_t* TestFrame::buffer(webrtc::PlaneType plane) const {
  return dropped_[plane] ? nullptr : planes_[plane].data();
}

std::vector<std::uint8_t> DeliveredPicture::nalTypes() const {
  std::vector<std::uint8_t> types;
  for (const Fragment& fragment : fragments) types.push_back(fragment.nalType);
  return types;
}

bool DeliveredPicture::isIdr() const {
  for (const Fragment& fragment : fragments)
    if (fragment.nalType == 5) return true;
  return false;
}

// Copies the bytes because the encoder may reuse its output buffer for the next picture. The
// buffer and info pointers are kept as well, for comparing identity; the bytes to inspect are
// those in the copy.
std::int32_t RecordingSink::onEncoded(webrtc::EncodedPicture& picture,
                                      const webrtc::CodecSpecificInfo* info,
                                      const webrtc::FragmentTable* fragments) {
  DeliveredPicture delivered;
  delivered.bytes.assign(picture.buffer, picture.buffer + picture.length);
  delivered.buffer = picture.buffer;
  delivered.length = picture.length;
  delivered.size = picture.size;
  delivered.timestamp = picture.timestamp;
  delivered.encodedWidth = picture.encodedWidth;
  delivered.encodedHeight = picture.encodedHeight;
  delivered.ntpTimeMs = picture.ntpTimeMs;
  delivered.captureTimeMs = picture.captureTimeMs;
  delivered.frameType = picture.frameType;
  delivered.completeFrame = picture.completeFrame;
  delivered.info = info;
  if (fragments != nullptr) {
    for (std::uint16_t i = 0; i < fragments->count; ++i) {
      const std::uint32_t offset = fragments->offsets[i];
      // The NAL type is the low five bits of the header byte, so 0x67 gives 7. An offset beyond
      // the picture gives 0xFF, which no five-bit value can equal, instead of a read past the end.
      delivered.fragments.push_back(
          {offset, fragments->lengths[i], fragments->timeDiffs[i], fragments->payloadTypes[i],
           static_cast<std::uint8_t>(offset < picture.length ? picture.buffer[offset] & 0x1F
                                                             : 0xFF)});
    }
  }
  pictures.push_back(std::move(delivered));
  return 0;
}

namespace {

TraceRecorder* activeRecorder = nullptr;

// Formats at once, since the arguments are valid only during the call. Text beyond 4095 characters
// is cut.
void recordLine(unsigned level, const char* format, va_list arguments) {
  if (activeRecorder == nullptr) return;
  char text[4096];
  std::vsnprintf(text, sizeof text, format, arguments);
  activeRecorder->lines.push_back({level, text});
}

}  // namespace

// Clears the pointer only if it is still this recorder's, so the end of an older recorder does not
// silence a newer one. The trace function stays installed and drops lines while the pointer is
// null.
TraceRecorder::~TraceRecorder() {
  if (activeRecorder == this) activeRecorder = nullptr;
}

void TraceRecorder::install() {
  activeRecorder = this;
  SetTraceFun(&recordLine);
}

std::vector<TraceLine> TraceRecorder::matching(const std::string& text, unsigned level) const {
  std::vector<TraceLine> found;
  for (const TraceLine& line : lines)
    if ((level == 0 || line.level == level) && withoutPrefix(line.text) == text)
      found.push_back(line);
  return found;
}

// The prefix holds a source line number, so tests compare what follows it. The regular expression
// is compiled once and kept.
std::string withoutPrefix(const std::string& line) {
  static const std::regex prefix(kLinePrefixPattern);
  std::smatch match;
  if (!std::regex_search(line, match, prefix)) return line;
  return match.suffix().str();
}

StdoutCapture::StdoutCapture() {
  // Text already buffered must go to the real standard output first, or it would end up in the
  // capture file.
  std::fflush(stdout);
  file_ = std::tmpfile();
  saved_ = dup(1);
  dup2(fileno(file_), 1);
}

StdoutCapture::~StdoutCapture() { stop(); }

// Restores descriptor 1 and returns what was captured. A second call, such as the destructor's
// after an explicit stop(), finds file_ null and returns an empty string.
std::string StdoutCapture::stop() {
  if (file_ == nullptr) return {};
  // Flushes while descriptor 1 still leads to the file; after the dup2 below, buffered text would
  // miss the capture.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  std::string text;
  // Descriptor 1 was a duplicate sharing this file's offset, which now stands at the end of what
  // was written.
  std::rewind(file_);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, got);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

// The lambda runs once, on the first call. The library is never closed, so the reference stays
// valid until the process ends.
MfxStandInControl& standIn() {
  static MfxStandInControl* control = [] {
    void* library = dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      ADD_FAILURE() << "the stand-in runtime is not on LD_LIBRARY_PATH: " << dlerror();
      // Callers need something to refer to even when loading failed. The failure is already
      // recorded, and writes to this block have no effect on a runtime.
      static MfxStandInControl unused;
      return &unused;
    }
    auto find = reinterpret_cast<MfxStandInControlFun>(dlsym(library, "mfxStandInControl"));
    return find();
  }();
  return *control;
}

// Overwrites every field, counters such as sessionsOpen included, so it belongs before the first
// encoder of a test is made.
void resetStandIn() {
  standIn() = MfxStandInControl{};
}

bool systemRuntimeInstalled() { return access(kSystemRuntime, F_OK) == 0; }

webrtc::CodecSettings settingsFor(int width, int height, std::uint32_t maxKbps, int frameRate,
                                  std::uint8_t payloadType) {
  webrtc::CodecSettings settings;
  settings.payloadType = payloadType;
  settings.width = static_cast<std::uint16_t>(width);
  settings.height = static_cast<std::uint16_t>(height);
  // The start rate is half the maximum, 4000 for 8000, so a test can tell which of the two the
  // encoder passes on.
  settings.startBitrate = maxKbps / 2;
  settings.maxBitrate = maxKbps;
  settings.minBitrate = 100;
  settings.maxFramerate = static_cast<std::uint8_t>(frameRate);
  return settings;
}

}  // namespace hwencode_test
