#pragma once
#include <cstdint>

// The stream profile the media port encodes with, read from LumoClient.ini.
struct StreamProfile {
  std::uint32_t framerate;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t preset;  // x264 preset index, 0 (ultrafast) to 9 (placebo)
  std::uint32_t rf;
  std::uint32_t maxbitrate;
};
static_assert(sizeof(StreamProfile) == 24, "six 32-bit fields");
