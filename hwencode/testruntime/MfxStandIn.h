#pragma once
// Control of the stand-in Media SDK runtime, libmfx-gen.so.1.2 (test equipment, never shipped).
//
// The real dispatcher loads the stand-in in place of a graphics driver's runtime when it is found
// on LD_LIBRARY_PATH (and INTEL_MEDIA_RUNTIME=ONEVPL makes the dispatcher ask for it even on
// machines whose GPU it would otherwise hand to the older runtime). It opens "hardware" sessions,
// checks encoder parameters as a runtime does, encodes NV12 surfaces with libx264 into Annex B
// pictures (access unit delimiter first, SPS and PPS before every IDR picture) and injects the
// faults set here.
//
// A test reaches the control block with dlopen("libmfx-gen.so.1.2", RTLD_NOW | RTLD_LOCAL) and
// dlsym("mfxStandInControl"). Holding that handle keeps the library, and so the control block,
// loaded while the dispatcher opens and closes sessions. Not thread-safe: one test thread.
#include <mfxstructures.h>

#include <cstdint>

struct MfxStandInControl {
  // Faults; the defaults are those of a healthy hardware runtime.
  mfxStatus initStatus = MFX_ERR_NONE;            // MFXInitEx answers this while it is not 0
  mfxIMPL implementation = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;  // MFXQueryIMPL's answer
  mfxU16 versionMajor = 1;                        // MFXQueryVersion's answer
  mfxU16 versionMinor = 35;
  // MFXVideoENCODE_Init answers this while it is not 0. MFX_WRN_INCOMPATIBLE_VIDEO_PARAM still
  // initialises (as a runtime that corrected the parameters); any other status refuses.
  mfxStatus encodeInitStatus = MFX_ERR_NONE;
  std::uint32_t busySubmissions = 0;              // so many submissions answer MFX_WRN_DEVICE_BUSY
  // The next syncFailures waits answer syncStatus. A test may fail a stream that runs: it sets
  // syncStatus, then syncFailures with __atomic_store_n (release), which the wait reads with
  // acquire, so that the status written before is the one the wait sees.
  mfxStatus syncStatus = MFX_ERR_NONE;
  std::uint32_t syncFailures = 0;
  bool skipEncoding = false;                      // canned pictures instead of x264 (benchmarks)
  std::uint32_t syncDelayMs = 0;                  // each wait for a picture takes this much longer (a slow device)
  int x264Threads = 1;                            // x264's default (one per core) is slower here

  // What the runtime saw.
  std::uint32_t initCalls = 0;                    // MFXInitEx, answered or refused
  std::uint32_t sessionsOpen = 0;
  std::uint32_t encodeInitCalls = 0;
  mfxVideoParam lastEncodeParams{};               // as given to the last MFXVideoENCODE_Init
  std::uint32_t submissions = 0;                  // MFXVideoENCODE_EncodeFrameAsync calls
  bool lastSubmissionHadControl = false;
  mfxU16 lastControlFrameType = 0;
  mfxFrameSurface1 lastSurface{};                 // the surface record of the last submission
  std::uint32_t syncCalls = 0;
  std::uint32_t picturesEncoded = 0;
  std::uint64_t runtimeNanoseconds = 0;           // spent inside submission and wait, summed
};

extern "C" {
// The control block; its address never changes while the library is loaded.
MfxStandInControl* mfxStandInControl();
// Back to a healthy runtime with nothing seen. Sessions open at the time stay usable.
void mfxStandInReset();

typedef MfxStandInControl* (*MfxStandInControlFun)();
typedef void (*MfxStandInResetFun)();
}
