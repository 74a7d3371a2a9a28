/*
 * Connects to one PipeWire node through a descriptor, agrees on a raw pixel format and hands each
 * usable picture to a callback. connect() builds loop, context, core, registry and stream in that
 * order, and disconnect() takes them down again, also after a connect() that failed halfway. The
 * event functions forward to the handle methods: handleFormat() sets the size and byte order that
 * handleProcess() needs before it can deliver anything. Node removal, stream state and core errors
 * meet in end(), which reports only the first reason. Callers' threads touch the PipeWire objects
 * under the loop's lock once the loop runs.
 */
#include "PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace media {

namespace {

// call_once lets several streams be constructed, even from different threads, with a single
// pw_init.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The data pointer is the `this` that connect() passes with each listener.
PipeWireStream* self(void* data) { return static_cast<PipeWireStream*>(data); }

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  self(data)->handleStateChanged(state, error);
}
// Other parameters are announced through the same event; only the format matters here.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format) self(data)->handleFormat(param);
}
void onProcess(void* data) { self(data)->handleProcess(); }
void onGlobalRemove(void* data, uint32_t id) { self(data)->handleNodeRemoved(id); }
void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
  self(data)->handleCoreError(id, res, message);
}

// Sizes a screen may have; the portal picks the monitor's own.
constexpr std::uint32_t kMaxSide = 16384;

}  // namespace

// PipeWire keeps pointers to these event tables and hooks, so the object must stay at one address
// until the hooks are removed.
struct PipeWireStream::Listeners {
  pw_stream_events streamEvents{};
  pw_registry_events registryEvents{};
  pw_core_events coreEvents{};
  spa_hook streamHook{};
  spa_hook registryHook{};
  spa_hook coreHook{};
};

PipeWireStream::PipeWireStream() { initOnce(); }

PipeWireStream::~PipeWireStream() { disconnect(); }

// Until pw_context_connect_fd() is called, each failure path has to close fd itself; from that
// call on PipeWire owns it, and closing it here too could hit a descriptor reused elsewhere.
int PipeWireStream::connect(int fd, std::uint32_t nodeId, PictureFn onPicture, EndFn onEnd, std::string* error) {
  disconnect();
  nodeId_ = nodeId;
  onPicture_ = std::move(onPicture);
  onEnd_ = std::move(onEnd);
  ended_ = false;
  listeners_ = new Listeners();
  listeners_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
  listeners_->streamEvents.state_changed = onStateChanged;
  listeners_->streamEvents.param_changed = onParamChanged;
  listeners_->streamEvents.process = onProcess;
  listeners_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  listeners_->registryEvents.global_remove = onGlobalRemove;
  listeners_->coreEvents.version = PW_VERSION_CORE_EVENTS;
  listeners_->coreEvents.error = onCoreError;

  // The message is set first, then disconnect() releases whatever exists so far; the members not
  // yet made are still null and are skipped.
  auto failWith = [&](const char* text) {
    if (error != nullptr) *error = text;
    disconnect();
    return -1;
  };
  loop_ = pw_thread_loop_new("lumo-screencast", nullptr);
  if (loop_ == nullptr) {
    ::close(fd);
    return failWith("cannot make a PipeWire thread");
  }
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (context_ == nullptr) {
    ::close(fd);
    return failWith("cannot make a PipeWire context");
  }
  if (pw_thread_loop_start(loop_) < 0) {
    ::close(fd);
    return failWith("cannot start the PipeWire thread");
  }
  // The loop thread already runs, so the setup holds its lock; no event can be dispatched before
  // the listeners and the stream are all in place.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // owns fd from here on
  if (core_ == nullptr) {
    // Unlock before failWith(): disconnect() joins the loop thread, which could not finish while
    // this thread still held the lock.
    pw_thread_loop_unlock(loop_);
    return failWith("cannot connect to PipeWire through the portal's connection");
  }
  pw_core_add_listener(core_, &listeners_->coreHook, &listeners_->coreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ != nullptr)
    pw_registry_add_listener(registry_, &listeners_->registryHook, &listeners_->registryEvents, this);
  stream_ = pw_stream_new(core_, "lumo-screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                            PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (stream_ == nullptr) {
    pw_thread_loop_unlock(loop_);
    return failWith("cannot make a PipeWire stream");
  }
  pw_stream_add_listener(stream_, &listeners_->streamHook, &listeners_->streamEvents, this);

  std::uint8_t podBuffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  spa_rectangle sizeDefault{1920, 1080}, sizeMin{1, 1}, sizeMax{kMaxSide, kMaxSide};
  // The minimum of 0/1 also admits a source without a fixed frame rate.
  spa_fraction rateDefault{30, 1}, rateMin{0, 1}, rateMax{1000, 1};
  const spa_pod* params[1];
  // In an enum choice the first value is the preferred one and is listed again among the
  // alternatives, hence a count of 4 for three formats.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,  //
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),  //
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
  // MAP_BUFFERS makes PipeWire map memfd buffers, which is what gives handleProcess() a data
  // pointer to read.
  int r = pw_stream_connect(stream_, PW_DIRECTION_INPUT, nodeId,
                            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                            params, 1);
  pw_thread_loop_unlock(loop_);
  if (r < 0) return failWith("cannot connect the PipeWire stream to the shared screen");
  return 0;
}

// Works on a full, partial or empty setup, and a second call finds only nulls. It must not run on
// the PipeWire thread, because stopping the loop waits for that thread.
void PipeWireStream::disconnect() {
  if (loop_ != nullptr) {
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr) {
      // The hook goes first, so that the state changes caused by destroying the stream do not
      // reach end() as if the screen had gone away.
      spa_hook_remove(&listeners_->streamHook);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (registry_ != nullptr) {
      spa_hook_remove(&listeners_->registryHook);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_ != nullptr) {
      spa_hook_remove(&listeners_->coreHook);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    // Stop joins the thread, which needs the lock to leave its loop, so the lock is released
    // first.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  // The context uses the loop, so it is destroyed after the thread has stopped but before the loop
  // itself.
  if (context_ != nullptr) {
    pw_context_destroy(context_);
    context_ = nullptr;
  }
  if (loop_ != nullptr) {
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }
  delete listeners_;
  listeners_ = nullptr;
  std::free(converted_);
  converted_ = nullptr;
  convertedSize_ = 0;
  // With a size of 0, handleProcess() skips pictures until the next connection has agreed on a
  // format.
  width_ = height_ = 0;
}

// One lost connection can raise several events, such as a core error and then a disconnected
// stream; ended_ lets only the first through until connect() resets it.
void PipeWireStream::end(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  if (onEnd_) onEnd_(why);
}

void PipeWireStream::handleStateChanged(int state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR)
    end(std::string("the screen's PipeWire stream failed: ") + (error != nullptr ? error : "no reason given"));
  else if (state == PW_STREAM_STATE_UNCONNECTED)
    end("the screen's PipeWire stream was disconnected");
}

void PipeWireStream::handleNodeRemoved(std::uint32_t id) {
  if (id == nodeId_) end("the shared screen's PipeWire node went away");
}

void PipeWireStream::handleCoreError(std::uint32_t id, int res, const char* message) {
  // Errors about other objects (a failed bind, say) do not end the stream; a broken
  // connection (EPIPE) or an error of the core itself does.
  if (id == PW_ID_CORE || res == -EPIPE)
    end(std::string("PipeWire connection lost: ") + (message != nullptr ? message : ""));
}

// Completes the negotiation: it records the size and byte order, then answers with the buffers
// wanted. A format that cannot be parsed leaves the previous values in place.
void PipeWireStream::handleFormat(const spa_pod* param) {
  if (param == nullptr) return;  // format cleared: the stream is being renegotiated
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  if (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA &&
      info.format != SPA_VIDEO_FORMAT_RGBx) {
    end("the shared screen came in a pixel format this program does not take");
    return;
  }
  swapRedBlue_ = info.format == SPA_VIDEO_FORMAT_RGBx;
  width_ = static_cast<int>(info.size.width);
  height_ = static_cast<int>(info.size.height);
  // Shared memory only: plain mapped memory or a memfd that PipeWire maps for us.
  std::uint8_t podBuffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
  const spa_pod* params[1];
  // Asks for 4 buffers, accepting 2 to 16, with one block each, which is why handleProcess() reads
  // only datas[0]. The data types are a bit mask, so each type number is shifted into its bit.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,  //
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  pw_stream_update_params(stream_, params, 1);
}

// Each buffer dequeued here is queued again at the end, also when its picture is skipped; a return
// in between would drain the pool and stall the stream.
void PipeWireStream::handleProcess() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (buffer == nullptr) return;
  spa_buffer* spaBuffer = buffer->buffer;
  if (spaBuffer->n_datas >= 1 && width_ > 0 && height_ > 0) {
    const spa_data& data = spaBuffer->datas[0];
    const spa_chunk* chunk = data.chunk;
    const bool corrupted = chunk == nullptr || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
    // An empty chunk carries no new picture (a cursor-only update, or nothing changed).
    if (data.data != nullptr && !corrupted && chunk->size > 0) {
      const int stride = chunk->stride > 0 ? chunk->stride : width_ * 4;
      // The last row needs only its pixels, not its padding. At 1920x1080 with a stride of 7936
      // and offset 0 that is 7936 * 1079 + 7680 = 8570624 bytes; a buffer with less is skipped
      // rather than read past its end.
      const std::size_t needed =
          static_cast<std::size_t>(chunk->offset) + static_cast<std::size_t>(stride) * (height_ - 1) + width_ * 4;
      if (stride >= width_ * 4 && needed <= data.maxsize) {
        const auto* pixels = static_cast<const std::uint8_t*>(data.data) + chunk->offset;
        Picture picture{pixels, width_, height_, stride, monotonicNs()};
        if (swapRedBlue_) {
          const std::size_t size = static_cast<std::size_t>(width_) * 4 * height_;
          // The copy is reallocated only when the picture size changes. If malloc fails, the size
          // is kept as 0, so this picture is dropped and the next one tries again.
          if (convertedSize_ != size) {
            std::free(converted_);
            converted_ = static_cast<std::uint8_t*>(std::malloc(size));
            convertedSize_ = converted_ != nullptr ? size : 0;
          }
          if (converted_ != nullptr) {
            for (int y = 0; y < height_; ++y) {
              const std::uint8_t* in = pixels + static_cast<std::size_t>(y) * stride;
              std::uint8_t* out = converted_ + static_cast<std::size_t>(y) * width_ * 4;
              for (int x = 0; x < width_; ++x, in += 4, out += 4) {
                // Bytes 0 and 2 change places: 10, 20, 30, 255 becomes 30, 20, 10, 255.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
              }
            }
            picture.pixels = converted_;
            // The copy has no row padding, so its stride differs from the source's whenever that
            // was padded.
            picture.stride = width_ * 4;
            if (onPicture_) onPicture_(picture);
          }
        } else if (onPicture_) {
          onPicture_(picture);
        }
      }
    }
  }
  pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace media
