// The plug-in's two exports. Nothing else leaves the library (HwEncode.map).
#include <exception>

#include "H264Encoder.h"
#include "IntelH264Encoder.h"
#include "PluginTrace.h"

extern "C" HWENCODE_EXPORT H264Encoder* createIntelH264Encoder() {
  // No exception crosses the library boundary: no hardware encoder, or no memory, is null.
  try {
    return new IntelH264Encoder();
  } catch (...) {
    return nullptr;
  }
}

extern "C" HWENCODE_EXPORT void SetTraceFun(HwEncodeTraceFun traceFun) {
  if (traceFun == nullptr) {
    hwencode::setTraceFunction(nullptr);
    return;
  }
  hwencode::setTraceFunction([traceFun](unsigned level, const char* format, va_list arguments) {
    traceFun(level, format, arguments);
  });
}
