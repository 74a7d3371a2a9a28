/*
 * Passes pictures between two threads with three buffers: one being filled, one waiting, one
 * taken. Planes are copied once, in put() and outside the lock; under the lock buffers are only
 * swapped, so neither side waits for the other's copying or encoding.
 */
#include "FrameSlot.h"

#include <cstring>
#include <utility>

namespace media {

namespace {

void copyPlane(const std::uint8_t* from, int stride, int width, int height, std::uint8_t* to) {
  for (int row = 0; row < height; ++row)
    std::memcpy(to + static_cast<std::size_t>(row) * width, from + static_cast<std::size_t>(row) * stride,
                static_cast<std::size_t>(width));
}

}  // namespace

void FrameSlot::Buffer::copy(const StagedPicture& from) {
  const I420Frame& frame = from.frame;
  const int chromaWidth = frame.width / 2;
  const int chromaHeight = frame.height / 2;
  const std::size_t lumaSize = static_cast<std::size_t>(frame.width) * frame.height;
  const std::size_t chromaSize = static_cast<std::size_t>(chromaWidth) * chromaHeight;
  // Luma, then U, then V in one block without row padding: 1920x1080 takes 2073600 + 2 * 518400 =
  // 3110400 bytes. A buffer that was once large enough is not allocated again.
  planes.resize(lumaSize + 2 * chromaSize);
  std::uint8_t* y = planes.data();
  std::uint8_t* u = y + lumaSize;
  std::uint8_t* v = u + chromaSize;
  copyPlane(frame.y, frame.strideY, frame.width, frame.height, y);
  copyPlane(frame.u, frame.strideU, chromaWidth, chromaHeight, u);
  copyPlane(frame.v, frame.strideV, chromaWidth, chromaHeight, v);
  // This also copies the source's plane pointers, which must then be turned to this buffer's own
  // planes.
  picture = from;
  picture.frame.y = y;
  picture.frame.u = u;
  picture.frame.v = v;
  picture.frame.strideY = frame.width;
  picture.frame.strideU = picture.frame.strideV = chromaWidth;
}

bool FrameSlot::put(const StagedPicture& picture) {
  filling_.copy(picture);
  bool replaced = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return false;
    replaced = full_;
    if (replaced) {
      filling_.picture.restartEncoder |= waiting_.picture.restartEncoder;
      filling_.picture.keyFrame |= waiting_.picture.keyFrame;
    }
    // Swapping vectors moves no bytes, so the plane pointers inside each picture stay right.
    // filling_ gets the old buffer to reuse.
    std::swap(filling_, waiting_);
    full_ = true;
  }
  filled_.notify_one();
  return replaced;
}

bool FrameSlot::take(StagedPicture& picture) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition covers a put() or close() that came before the wait, and spurious wake-ups.
  filled_.wait(guard, [this] { return full_ || closed_; });
  if (closed_) return false;
  std::swap(waiting_, taken_);
  full_ = false;
  picture = taken_.picture;
  return true;
}

bool FrameSlot::close() {
  bool left = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    left = full_;
    full_ = false;
  }
  filled_.notify_all();
  return left;
}

void FrameSlot::open() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = false;
  full_ = false;
}

void FrameSlot::release() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Buffer* buffer : {&filling_, &waiting_, &taken_}) *buffer = Buffer{};
  full_ = false;
}

}  // namespace media
