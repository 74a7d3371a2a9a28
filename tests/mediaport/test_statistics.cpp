// The stream's statistics: one-second windows, whole-life percentiles and the trace every 5 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaTrace.h"
#include "StreamStatistics.h"

namespace {

struct TraceLines {
  std::vector<std::pair<unsigned, std::string>> lines;
  TraceLines() {
    media::setTraceFunction([this](unsigned level, const char*, char* text) { lines.emplace_back(level, text); });
  }
  ~TraceLines() { media::setTraceFunction(nullptr); }
};

TEST(StreamStatistics, WindowsOfOneSecondAndATraceEveryFiveSeconds) {
  TraceLines trace;
  media::StreamStatistics statistics;
  statistics.setRunning(true);
  const std::int64_t start = 1000000000;
  statistics.tick(start);  // the first tick opens the window
  // Six seconds of 30 pictures a second, 1000 bytes each, 5 ms to encode; capture to sent
  // 10 ms for all but one picture a second, which takes 40 ms.
  for (int second = 0; second < 6; ++second) {
    for (int i = 0; i < 30; ++i) {
      statistics.captured();
      statistics.encoded(5.0);
      statistics.sent(1000, 2, 0, i == 0 ? 40.0 : 10.0, 1280, 720, "x264");
    }
    statistics.dropped(2);
    statistics.tick(start + (second + 1) * 1000000);
    if (second == 3) {
      EXPECT_TRUE(trace.lines.empty()) << "nothing before five seconds";
    }
  }
  const MediaStatistics snapshot = statistics.snapshot();
  EXPECT_EQ(snapshot.framesCaptured, 180u);
  EXPECT_EQ(snapshot.framesEncoded, 180u);
  EXPECT_EQ(snapshot.framesSent, 180u);
  EXPECT_EQ(snapshot.framesDropped, 12u);
  EXPECT_EQ(snapshot.packetsSent, 360u);
  EXPECT_DOUBLE_EQ(snapshot.framesPerSecond, 30.0);
  EXPECT_DOUBLE_EQ(snapshot.bitrateKbps, 240.0);  // 30 x 1000 bytes x 8 bits a second
  EXPECT_DOUBLE_EQ(snapshot.encodeMs, 5.0);
  EXPECT_DOUBLE_EQ(snapshot.latencyMs, 10.0);
  EXPECT_DOUBLE_EQ(snapshot.latencyP99Ms, 40.0);
  EXPECT_EQ(snapshot.width, 1280);
  EXPECT_STREQ(snapshot.encoder, "x264");
  EXPECT_EQ(snapshot.running, 1);
  // Over the whole life: half below 10 ms, the slowest thirtieth at 40 ms.
  EXPECT_NEAR(statistics.latencyPercentile(0.5), 10.0, 0.1);
  EXPECT_NEAR(statistics.latencyPercentile(0.99), 40.0, 0.1);
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_EQ(trace.lines[0].first, media::kTraceInfo);
  EXPECT_NE(trace.lines[0].second.find("captured 150 encoded 150 sent 150 dropped 10, 30.0 fps 240 kbit/s"),
            std::string::npos)
      << trace.lines[0].second;
  // A stopped stream reports no rate.
  statistics.setRunning(false);
  EXPECT_EQ(statistics.snapshot().framesPerSecond, 0.0);
  EXPECT_EQ(statistics.snapshot().running, 0);
}

}  // namespace
