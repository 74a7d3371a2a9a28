#pragma once
// Receives the pictures of one PipeWire video node (a screen the desktop portal shares) in
// shared-memory buffers, on a PipeWire thread of its own.
//
// It offers the raw formats BGRx, BGRA and RGBx explicitly: a consumer that offers none
// never gets connected. Every picture is handed over as BGRx (RGBx is swapped on the way),
// the byte order X11 capture gives too.
#include <cstdint>
#include <functional>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_registry;
struct spa_pod;

namespace media {

class PipeWireStream {
 public:
  struct Picture {
    const std::uint8_t* pixels;  // BGRx
    int width;
    int height;
    int stride;                  // bytes per row
    std::int64_t captureTimeNs;  // CLOCK_MONOTONIC when the picture arrived
  };
  // Runs on the PipeWire thread, with `pixels` valid only during the call.
  using PictureFn = std::function<void(const Picture&)>;
  // Runs on the PipeWire thread, once, when the stream ends (node gone, error, disconnected).
  using EndFn = std::function<void(const std::string& why)>;

  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects through `fd` (taken over, also on failure) to node `nodeId`. 0, or -1 with
  // `error` set. The callbacks start after this returns 0.
  int connect(int fd, std::uint32_t nodeId, PictureFn onPicture, EndFn onEnd, std::string* error);
  // Stops the thread and drops the connection; no callback runs after it returns.
  // Any thread but the PipeWire thread.
  void disconnect();

  // Called from the PipeWire callbacks; not for users.
  void handleStateChanged(int state, const char* error);
  void handleFormat(const spa_pod* param);
  void handleProcess();
  void handleNodeRemoved(std::uint32_t id);
  void handleCoreError(std::uint32_t id, int res, const char* message);

 private:
  void end(const std::string& why);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  struct Listeners;
  Listeners* listeners_ = nullptr;
  std::uint32_t nodeId_ = 0;
  PictureFn onPicture_;
  EndFn onEnd_;
  bool ended_ = false;  // PipeWire thread
  bool swapRedBlue_ = false;
  int width_ = 0;
  int height_ = 0;
  std::uint8_t* converted_ = nullptr;  // BGRx copy of an RGBx picture, reused
  std::size_t convertedSize_ = 0;
};

}  // namespace media
