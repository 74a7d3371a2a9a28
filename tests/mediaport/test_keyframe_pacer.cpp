// The pacing of key-frame requests, picture by picture, as the media thread drives it: asked
// before each picture is encoded, told after it whether the picture came out as an IDR.
#include <gtest/gtest.h>

#include <string>

#include "KeyFramePacer.h"

namespace {

using media::KeyFramePacer;

// One picture per character, at 30 fps (a gap of 8 pictures).
//   requests: 'r' a request before the picture, 'd' one while it is encoded, 'b' both, '.' none
//   encoder:  'k' the picture is an IDR whatever was asked (the start, a new size, the encoder's
//             own period), 'n' the encoder lets an ask pass (a busy device), '.' it does as asked
//   idrs:     'I' the picture came out as an IDR
struct Case {
  const char* name;
  const char* requests;
  const char* encoder;
  const char* idrs;
};

constexpr Case kCases[] = {
    {"a request long after the last IDR is answered by the very next picture",
     "...........r....", "k...............", "I..........I...."},
    {"a request right after an IDR waits for the gap, then is answered at once",
     ".r..............", "k...............", "I.......I......."},
    {"a flood gets one IDR per gap, no more",
     "rrrrrrrrrrrrrrrrrrrrrrrrrr", "k.........................", "I.......I.......I.......I."},
    {"the last request of a flood is answered, once",
     ".rrrrrrrrr................", "k.........................", "I.......I.......I........."},
    {"a request while an IDR is made is about that IDR's own loss: the next one answers it",
     "b.................", "..................", "I.......I........."},
    {"an IDR the encoder made by itself answers the request that waits",
     ".r..............", "k....k..........", "I....I.........."},
    {"an IDR the encoder made by itself counts for the gap",
     "........r.......", "k.....k.........", "I.....I.......I."},
    {"a request taken with a forced IDR is answered by it",
     "r...............", "k...............", "I..............."},
    {"an ask the encoder let pass is made again at the next picture",
     "r...............", "nn..............", "..I............."},
    {"no request, no IDR but the encoder's own",
     "................", "k...............", "I..............."},
};

TEST(KeyFramePacer, PicturesBecomeIdrsAsRequestsAndTheGapAllow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::string(c.requests).size(), std::string(c.encoder).size());
    KeyFramePacer pacer;
    std::string idrs;
    for (std::size_t i = 0; c.requests[i] != '\0'; ++i) {
      const char request = c.requests[i];
      if (request == 'r' || request == 'b') pacer.request();
      const bool asked = pacer.keyFrameDue(30);
      if (request == 'd' || request == 'b') pacer.request();
      const bool idr = c.encoder[i] == 'k' || (asked && c.encoder[i] != 'n');
      pacer.encoded(idr);
      idrs += idr ? 'I' : '.';
    }
    EXPECT_EQ(idrs, c.idrs);
  }
}

TEST(KeyFramePacer, WithoutRequestsAnIdrComesEveryTwoSecondsOfPictures) {
  // At 5 fps: pictures 0, 10, 20; an encoder's own IDR at 14 moves the next one to 24.
  const struct {
    const char* encoder;
    const char* idrs;
  } cases[] = {
      {"k........................", "I.........I.........I...."},
      {"k.............k..........", "I.........I...I.........I"},
      {".........................", "I.........I.........I...."},  // the first is asked for too
  };
  for (const auto& c : cases) {
    KeyFramePacer pacer;
    std::string idrs;
    for (std::size_t i = 0; c.encoder[i] != '\0'; ++i) {
      const bool idr = pacer.keyFrameDue(5) || c.encoder[i] == 'k';
      pacer.encoded(idr);
      idrs += idr ? 'I' : '.';
    }
    EXPECT_EQ(idrs, c.idrs) << c.encoder;
  }
}

TEST(KeyFramePacer, TheGapIsAQuarterOfASecondInWholePicturesAndAResetForgetsEverything) {
  // {frames a second, pictures in the gap}
  const int cases[][2] = {{1, 1}, {4, 1}, {5, 2}, {24, 6}, {30, 8}, {60, 15}, {240, 60}, {0, 1}, {-5, 1}};
  for (const auto& c : cases) EXPECT_EQ(KeyFramePacer::gap(c[0]), c[1]) << c[0] << " fps";

  // At 1 fps every picture may answer a request.
  KeyFramePacer pacer;
  for (int i = 0; i < 3; ++i) {
    pacer.request();
    EXPECT_TRUE(pacer.keyFrameDue(1));
    pacer.encoded(true);
  }
  // A new stream: the request of the last one and its IDR are forgotten, so its first picture
  // is an IDR, and after that only a new request makes one.
  pacer.request();
  pacer.reset();
  EXPECT_TRUE(pacer.keyFrameDue(30));
  pacer.encoded(true);
  EXPECT_FALSE(pacer.keyFrameDue(30));
  pacer.encoded(false);
  EXPECT_FALSE(pacer.keyFrameDue(30));
  pacer.encoded(false);
  pacer.request();
  EXPECT_FALSE(pacer.keyFrameDue(30));  // within the gap
  for (int i = 0; i < 4; ++i) pacer.encoded(false);
  EXPECT_FALSE(pacer.keyFrameDue(30));
  pacer.encoded(false);
  EXPECT_TRUE(pacer.keyFrameDue(30));
}

}  // namespace
