// The hand-over between the capture and the encode stage: the newest picture wins, a replaced
// one passes its changes on, and a closed slot ends a waiting encode stage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "FrameSlot.h"

namespace media {
namespace {

// A 4x2 picture whose planes are padded to a stride of 8 (padding bytes 0xEE); every sample is
// `value`.
struct PaddedPicture {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(8 * 2, 0xEE);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(8 * 1, 0xEE);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(8 * 1, 0xEE);
  StagedPicture staged;

  PaddedPicture(std::uint8_t value, std::int64_t captureTimeUs) {
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 4; ++x) y[row * 8 + x] = value;
    for (int x = 0; x < 2; ++x) u[x] = v[x] = static_cast<std::uint8_t>(value + 1);
    staged.frame = I420Frame{y.data(), u.data(), v.data(), 8, 8, 8, 4, 2, captureTimeUs};
  }
};

std::vector<std::uint8_t> samples(const I420Frame& frame) {
  std::vector<std::uint8_t> out;
  for (int row = 0; row < frame.height; ++row)
    out.insert(out.end(), frame.y + row * frame.strideY, frame.y + row * frame.strideY + frame.width);
  for (const std::uint8_t* plane : {frame.u, frame.v})
    for (int row = 0; row < frame.height / 2; ++row) {
      const int stride = plane == frame.u ? frame.strideU : frame.strideV;
      out.insert(out.end(), plane + row * stride, plane + row * stride + frame.width / 2);
    }
  return out;
}

TEST(FrameSlot, TheNewestPictureReplacesOneNotTakenAndKeepsItsChanges) {
  FrameSlot slot;
  slot.open();
  PaddedPicture older(10, 1000);
  older.staged.restartEncoder = true;  // e.g. the encoder choice changed before it
  older.staged.profile.framerate = 30;
  PaddedPicture newer(20, 2000);
  newer.staged.keyFrame = true;
  newer.staged.profile.framerate = 60;
  EXPECT_FALSE(slot.put(older.staged));
  EXPECT_TRUE(slot.put(newer.staged)) << "the older picture was never taken: it is dropped";

  StagedPicture taken;
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken.frame.captureTimeUs, 2000);
  EXPECT_EQ(taken.profile.framerate, 60u);
  EXPECT_TRUE(taken.keyFrame);
  EXPECT_TRUE(taken.restartEncoder) << "the dropped picture's change is not lost";
  // A copy without the padding: Y 4x2 of 20, U and V 2x1 of 21.
  EXPECT_EQ(taken.frame.strideY, 4);
  EXPECT_EQ(taken.frame.strideU, 2);
  EXPECT_EQ(taken.frame.strideV, 2);
  const std::vector<std::uint8_t> expected{20, 20, 20, 20, 20, 20, 20, 20, 21, 21, 21, 21};
  EXPECT_EQ(samples(taken.frame), expected);

  // The next picture goes in while the encoder still works on the taken one, which stays whole;
  // and the changes were handed over once, not again.
  PaddedPicture next(30, 3000);
  std::fill(newer.y.begin(), newer.y.end(), 0);  // the slot holds copies, not the caller's planes
  EXPECT_FALSE(slot.put(next.staged)) << "the slot was empty again after the take";
  EXPECT_EQ(samples(taken.frame), expected);
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken.frame.captureTimeUs, 3000);
  EXPECT_FALSE(taken.keyFrame);
  EXPECT_FALSE(taken.restartEncoder);
  EXPECT_EQ(samples(taken.frame).front(), 30);

  // Closing with a picture waiting: it is reported (the caller counts it dropped), not handed out.
  EXPECT_FALSE(slot.put(older.staged));
  EXPECT_TRUE(slot.close());
  EXPECT_FALSE(slot.take(taken));
  EXPECT_FALSE(slot.close()) << "nothing left the second time";
}

TEST(FrameSlot, CloseEndsATakeThatWaitsAndOpenStartsAgain) {
  FrameSlot slot;
  slot.open();
  std::future<bool> waiting = std::async(std::launch::async, [&slot] {
    StagedPicture picture;
    return slot.take(picture);
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "an empty slot makes the encode stage wait";
  EXPECT_FALSE(slot.close());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  slot.open();
  PaddedPicture picture(40, 4000);
  EXPECT_FALSE(slot.put(picture.staged));
  StagedPicture taken;
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken.frame.captureTimeUs, 4000);
  slot.release();
}

}  // namespace
}  // namespace media
