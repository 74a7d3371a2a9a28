// The media library stand-in: takes the control library's calls in their order, reports
// isRunning truthfully and traces through the function it was handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaPortIntf.h"

namespace {

TEST(MediaPortStandIn, RunsFromStartUntilStopAndTracesEveryCall) {
  std::vector<std::string> lines;
  set_media_port_tracefun([&](unsigned level, const char* tag, char* text) {
    lines.push_back(std::to_string(level) + " " + tag + " " + text);
  });
  // Never released, as the control library uses it: kept for the life of the process.
  static MediaPortIntf* const port = createMediaPort();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->init(), 0);
  StreamProfile profile{25, 1280, 720, 1, 23, 5120};
  EXPECT_EQ(port->setProfile(&profile), 0);
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_EQ(port->setDestination("10.0.0.7", 5006, 5004), 0);
  EXPECT_EQ(port->start(), 0);
  EXPECT_NE(port->isRunning(), 0);
  EXPECT_EQ(port->requestKeyFrame(), 0);
  EXPECT_EQ(port->stop(), 0);
  EXPECT_EQ(port->isRunning(), 0);
  EXPECT_EQ(port->setProfile(nullptr), -1);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "4 MediaPort init", "4 MediaPort setProfile fps:25 1280x720 preset:1 rf:23 maxbitrate:5120",
                       "4 MediaPort setDestination 10.0.0.7 portB:5006 portA:5004", "4 MediaPort start",
                       "4 MediaPort requestKeyFrame", "4 MediaPort stop"}));
  // Without a trace function the calls still work.
  set_media_port_tracefun(nullptr);
  EXPECT_EQ(port->start(), 0);
  EXPECT_EQ(lines.size(), 6u);
}

}  // namespace
