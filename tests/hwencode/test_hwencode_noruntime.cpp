// On a machine without an Intel Media SDK runtime (this one: no Intel GPU, no runtime installed)
// the real dispatcher answers MFX_ERR_UNSUPPORTED and the plug-in makes no encoder.
#include <gtest/gtest.h>
#include <mfxvideo.h>

#include "EncoderTestSupport.h"
#include "RuntimeEnvironment.h"

namespace {

using hwencode_test::TraceRecorder;
using hwencode_test::withoutPrefix;

TEST(HwEncodeNoRuntime, FactoryReturnsNullAfterTheTwoFailureLines) {
  if (hwencode_test::systemRuntimeInstalled())
    GTEST_SKIP() << "this machine has " << hwencode_test::kSystemRuntime;
  mfxVersion version{};
  version.Major = 1;
  mfxSession probe = nullptr;
  if (MFXInit(MFX_IMPL_HARDWARE_ANY, &version, &probe) == MFX_ERR_NONE) {
    MFXClose(probe);
    GTEST_SKIP() << "this machine has a hardware Media SDK runtime";
  }

  TraceRecorder trace;
  trace.install();
  H264Encoder* encoder = nullptr;
  EXPECT_NO_THROW(encoder = createIntelH264Encoder());
  EXPECT_EQ(encoder, nullptr);
  ASSERT_EQ(trace.lines.size(), 2u);
  EXPECT_EQ(trace.lines[0].level, 2u);
  EXPECT_EQ(withoutPrefix(trace.lines[0].text),
            "Failed to init mfxSession. ret:-3 version 1.0\r\n");
  EXPECT_EQ(trace.lines[1].level, 2u);
  EXPECT_EQ(withoutPrefix(trace.lines[1].text), "Failed to init mfxSession.");
  for (const auto& line : trace.lines)
    EXPECT_EQ(line.text.rfind("../src/IntelH264Encoder(", 0), 0u) << line.text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!hwencode_test::startWithRuntimeFolder(argv, nullptr)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
