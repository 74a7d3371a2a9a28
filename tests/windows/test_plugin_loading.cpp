// The encoder plug-in as the media library meets it on Windows: HwEncode.dll loaded by its file
// name, its two exports found by name, and, on a machine without a hardware runtime (Wine has
// none), a null encoder after the failure lines, prefixed with the Windows source path.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "H264Encoder.h"

namespace {

struct Line {
  unsigned level;
  std::string text;
};
std::vector<Line> lines;

void recordLine(unsigned level, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  lines.push_back({level, text});
}

using CreateFun = H264Encoder* (*)();
using SetTraceFun = void (*)(HwEncodeTraceFun);

TEST(PluginLoading, HwEncodeDllMakesNoEncoderWithoutARuntimeAndSaysWhy) {
  HMODULE plugin = LoadLibraryA("HwEncode.dll");
  ASSERT_NE(plugin, nullptr) << GetLastError();
  auto create = reinterpret_cast<CreateFun>(reinterpret_cast<void*>(GetProcAddress(plugin, "createIntelH264Encoder")));
  auto setTrace = reinterpret_cast<SetTraceFun>(reinterpret_cast<void*>(GetProcAddress(plugin, "SetTraceFun")));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(setTrace, nullptr);
  // Nothing but the two exports, by their plain names.
  EXPECT_EQ(GetProcAddress(plugin, "_Z22createIntelH264Encoderv"), nullptr);

  lines.clear();
  setTrace(&recordLine);
  H264Encoder* encoder = create();
  EXPECT_EQ(encoder, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  const struct {
    const char* text;
  } expected[] = {
      {"Failed to init mfxSession. ret:-3 version 1.0\r\n"},
      {"Failed to init mfxSession."},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].level, 2u);
    const std::string prefix = "..\\src\\IntelH264Encoder(";
    ASSERT_EQ(lines[i].text.rfind(prefix, 0), 0u) << lines[i].text;
    const std::size_t end = lines[i].text.find("): ");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lines[i].text.substr(end + 3), expected[i].text);
  }
  setTrace(nullptr);
  FreeLibrary(plugin);
}

}  // namespace
