#pragma once
// Paces the box's key-frame requests. A box asks for a key frame when it lost part of the
// stream; an IDR picture of a screen costs ten times a predicted one or more, so a box that
// asks on every packet (or a broken one that asks thousands of times a second) would otherwise
// turn every picture into an IDR, multiply the bitrate and starve the rate control. A request
// is never lost: it is answered by the first picture at least gap() pictures after the last IDR,
// whatever made that one (a request, the start, a new size, the encoder's own period); after a
// quiet time that is the very next picture. Without any request there is still an IDR every
// kKeyIntervalSeconds, so that a box that missed the start, or lost a picture without asking,
// has a whole picture again soon, whatever the encoder does by itself.
//
// Threads: request() from any thread (it only sets a flag); the rest on the encode thread.
#include <atomic>

namespace media {

class KeyFramePacer {
 public:
  // The shortest time between two IDR pictures that a request may cause. At most four IDRs a
  // second whatever the frame rate, so that a flood costs a bounded number of bits a second on
  // the link; and a loss right after an IDR waits at most a quarter of a second for its repair,
  // half the time an honest box leaves between two of its requests, so such a box never finds
  // two of its requests in one gap.
  static constexpr int kMinIntervalMs = 250;
  // The longest time between two IDR pictures.
  static constexpr int kKeyIntervalSeconds = 2;

  // The gap in pictures at `framerate`: kMinIntervalMs rounded up to whole pictures, at least 1
  // (8 at 30 fps, 15 at 60).
  static int gap(int framerate);

  // Any thread.
  void request() { requested_.store(true, std::memory_order_relaxed); }

  // Encode thread, before each picture is encoded: true when this picture must be an IDR, to
  // answer a request or because the last one is kKeyIntervalSeconds old. Asked again for every picture until an IDR is seen (an encoder may let
  // the ask pass, as a busy device does).
  bool keyFrameDue(int framerate);
  // Encode thread, after each picture that came out of the encoder: whether it is an IDR.
  void encoded(bool keyFrame);
  // Encode thread, or before it runs: no request, no IDR so far.
  void reset();

 private:
  static constexpr int kLongAgo = 1 << 20;  // more pictures than any gap

  std::atomic<bool> requested_{false};
  bool waiting_ = false;          // a request taken that no IDR picture has answered yet
  int sinceKeyFrame_ = kLongAgo;  // pictures from the last IDR to the next picture, at most kLongAgo
};

}  // namespace media
