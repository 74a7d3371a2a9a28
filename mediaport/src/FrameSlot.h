#pragma once
// The hand-over between a stream's capture stage and its encode stage: room for one converted
// picture. A picture put while the one before still waits replaces it (that one is dropped,
// never queued), so that the encoder always gets the newest picture and the capture keeps its
// pace whatever the encoder does. The slot owns copies of the planes: the capture stage
// converts the next picture while the encode stage works on the one it took.
//
// Threads: put() and close() from the capture stage, take() from the encode stage; open() and
// release() while neither runs.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Encoder.h"
#include "FrameConverter.h"
#include "StreamProfile.h"

namespace media {

// A converted picture and what the encode stage must know about it.
struct StagedPicture {
  I420Frame frame;          // its capture time is the one the RTP header extension carries
  StreamProfile profile{};  // the profile it was converted for
  EncoderChoice encoder = EncoderChoice::kAutomatic;
  bool restartEncoder = false;  // the encoder choice or the display changed before it
  bool keyFrame = false;        // a new screen or a new picture size: it must be an IDR
};

class FrameSlot {
 public:
  // Capture stage. Copies `picture` in. True when it replaced a picture the encode stage had
  // not taken; that one's restartEncoder and keyFrame pass on to the new one, so that a dropped
  // picture loses no change.
  bool put(const StagedPicture& picture);
  // Encode stage. Waits for a picture; false once the slot is closed (a picture still waiting
  // is not handed out). `picture` points into the slot, valid until the next take().
  bool take(StagedPicture& picture);
  // Capture stage: take() returns false from now on, a waiting one at once. True when a
  // picture was still waiting (it is dropped).
  bool close();
  // Before a stream: empty and open.
  void open();
  // After a stream: frees the planes (3 MB at 1920x1080, three times over).
  void release();

 private:
  struct Buffer {
    std::vector<std::uint8_t> planes;
    StagedPicture picture;
    void copy(const StagedPicture& from);
  };

  Buffer filling_;  // the capture stage's
  Buffer taken_;    // the encode stage's
  std::mutex lock_;
  std::condition_variable filled_;
  Buffer waiting_;  // under lock_
  bool full_ = false;
  bool closed_ = false;
};

}  // namespace media
