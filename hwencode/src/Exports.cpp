// The plug-in's two exports. Nothing else leaves the library (HwEncode.map).
#include <exception>
#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The plug-in keeps no per-thread state: no calls for each thread that starts or ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
#endif
