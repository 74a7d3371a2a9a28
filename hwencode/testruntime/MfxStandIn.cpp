// The stand-in runtime's entry points: the 62 functions the dispatcher looks up in a runtime
// (it refuses one that lacks any) and the control block of MfxStandIn.h. Encoding is real (see
// StandInEncoder); decoding, video processing, ENC, PAK and user plug-ins are not offered.
#include <mfxvideo.h>

#include <mfxenc.h>
#include <mfxpak.h>
#include <mfxplugin.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "MfxStandIn.h"
#include "StandInEncoder.h"

namespace {

// Every session shares this one block, and each call reads it at the moment it needs a value, so a
// test can change a fault between two calls.
MfxStandInControl control;

// What an mfxSession handle points at. openSession allocates it and MFXClose deletes it; the
// Encoder destructor then closes an encoder that was left open.
struct Session {
  standin::Encoder encoder;
  // True from a successful initEncoder until closeEncoder. The encode entry points test it before
  // they use the encoder or its parameters.
  bool encoderOpen = false;
  // One submission in flight at a time (the plug-in asks for AsyncDepth 1); it is encoded when
  // it is waited for, so the surface must stay untouched until then, as with a real device.
  struct Task {
    // Set by a submission; cleared by the wait for it and whenever the encoder is initialised or
    // closed.
    bool pending = false;
    // Surface and bitstream are borrowed from the caller. Only the pointers are kept, so both
    // records must still exist when the wait uses them.
    const mfxFrameSurface1* surface = nullptr;
    mfxBitstream* bitstream = nullptr;
    // The caller demanded an IDR picture; when false, the encoder picks the picture type itself.
    bool idr = false;
  } task;
  // Only stored for MFXGetPriority to return; it has no effect on encoding.
  mfxPriority priority = MFX_PRIORITY_NORMAL;
};

// The handle is the Session's address in another type, so a null handle becomes a null pointer and
// callers can test it after the conversion.
Session* fromHandle(mfxSession session) { return reinterpret_cast<Session*>(session); }

// The sync point is the address of the session's single task. Every submission of a session
// therefore yields the same value, nothing has to be allocated or freed for it, and the wait can
// tell another session's sync point from its own.
mfxSyncPoint syncPointOf(Session& session) { return reinterpret_cast<mfxSyncPoint>(&session.task); }

// Adds the time of one call to the runtime's own total, so that benchmarks can take it out.
class RuntimeClock {
 public:
  RuntimeClock() : start_(std::chrono::steady_clock::now()) {}
  ~RuntimeClock() {
    // Runs on every way out of the function that declares the clock, after its return value has
    // been worked out, so early refusals and injected delays count too. The steady clock never
    // goes back, so the difference is not negative and fits the unsigned total.
    control.runtimeNanoseconds += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                             start_)
            .count());
  }
  // A copy would add the same span a second time when it is destroyed.
  RuntimeClock(const RuntimeClock&) = delete;
  RuntimeClock& operator=(const RuntimeClock&) = delete;

 private:
  std::chrono::steady_clock::time_point start_;
};

// The major number decides and the minor counts only when the majors are equal. Against 1.35, a
// request for 1.36 or 2.0 is above, while 1.35 and 1.0 are not.
bool versionAbove(const mfxVersion& requested, mfxU16 major, mfxU16 minor) {
  return requested.Major > major || (requested.Major == major && requested.Minor > minor);
}

mfxStatus openSession(const mfxInitParam& par, mfxSession* session) {
  // Counted before any check, so that refused calls show up as well.
  ++control.initCalls;
  if (session == nullptr) return MFX_ERR_NULL_PTR;
  *session = nullptr;
  // The injected fault comes before the checks of the request; the caller's session has already
  // been set to null, as it stays for every refusal below.
  if (control.initStatus != MFX_ERR_NONE) return control.initStatus;
  // A hardware runtime offers no software implementation, nor a newer API than its own.
  if (MFX_IMPL_BASETYPE(par.Implementation) == MFX_IMPL_SOFTWARE) return MFX_ERR_UNSUPPORTED;
  if (versionAbove(par.Version, control.versionMajor, control.versionMinor))
    return MFX_ERR_UNSUPPORTED;
  // The nothrow form turns a failed allocation into a status, since no exception may leave through
  // the C entry points.
  auto* created = new (std::nothrow) Session;
  if (created == nullptr) return MFX_ERR_MEMORY_ALLOC;
  ++control.sessionsOpen;
  *session = reinterpret_cast<mfxSession>(created);
  return MFX_ERR_NONE;
}

// Shared by Init and Reset, which both make sure beforehand that no encoder is open. On failure
// encoderOpen stays false.
mfxStatus initEncoder(Session& session, const mfxVideoParam& par) {
  const mfxStatus valid = standin::checkEncodeParams(par);
  if (valid != MFX_ERR_NONE) return valid;
  // Thread count and skipEncoding are taken from the control block here, so a later change has no
  // effect until the next Init or Reset.
  if (!session.encoder.open(par, control.x264Threads, control.skipEncoding))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  session.encoderOpen = true;
  session.task = Session::Task{};
  return MFX_ERR_NONE;
}

// Drops a submission that was not waited for: it is never encoded, and a wait for its sync point
// then answers MFX_ERR_UNDEFINED_BEHAVIOR.
void closeEncoder(Session& session) {
  session.encoder.close();
  session.encoderOpen = false;
  session.task = Session::Task{};
}

}  // namespace

extern "C" {

// Default visibility keeps the symbol reachable through dlsym even if the library is built with
// hidden symbols.
__attribute__((visibility("default"))) MfxStandInControl* mfxStandInControl() { return &control; }

// Assigns new contents to the same object, so a pointer obtained from mfxStandInControl stays
// valid and sees the defaults again.
__attribute__((visibility("default"))) void mfxStandInReset() { control = MfxStandInControl{}; }

// ---- session ------------------------------------------------------------------------------

mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
  // Without a version the request stays at 0.0, which is never above the runtime's own version and
  // so passes that check.
  mfxInitParam par{};
  par.Implementation = impl;
  if (ver != nullptr) par.Version = *ver;
  return openSession(par, session);
}

mfxStatus MFXInitEx(mfxInitParam par, mfxSession* session) { return openSession(par, session); }

mfxStatus MFXClose(mfxSession session) {
  Session* closing = fromHandle(session);
  if (closing == nullptr) return MFX_ERR_INVALID_HANDLE;
  delete closing;
  --control.sessionsOpen;
  return MFX_ERR_NONE;
}

mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (impl == nullptr) return MFX_ERR_NULL_PTR;
  *impl = control.implementation;
  return MFX_ERR_NONE;
}

mfxStatus MFXQueryVersion(mfxSession session, mfxVersion* version) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (version == nullptr) return MFX_ERR_NULL_PTR;
  version->Major = control.versionMajor;
  version->Minor = control.versionMinor;
  return MFX_ERR_NONE;
}

mfxStatus MFXJoinSession(mfxSession session, mfxSession child) {
  // Both handles are checked first; valid ones are then refused, because sessions here cannot be
  // joined.
  return session == nullptr || child == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_UNSUPPORTED;
}

mfxStatus MFXDisjoinSession(mfxSession session) {
  // No session can ever have been joined, so there is nothing to undo.
  return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_UNDEFINED_BEHAVIOR;
}

mfxStatus MFXSetPriority(mfxSession session, mfxPriority priority) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  fromHandle(session)->priority = priority;
  return MFX_ERR_NONE;
}

mfxStatus MFXGetPriority(mfxSession session, mfxPriority* priority) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (priority == nullptr) return MFX_ERR_NULL_PTR;
  *priority = fromHandle(session)->priority;
  return MFX_ERR_NONE;
}

mfxStatus MFXDoWork(mfxSession session) {
  return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_UNSUPPORTED;
}

// ---- core ---------------------------------------------------------------------------------

mfxStatus MFXVideoCORE_SetBufferAllocator(mfxSession session, mfxBufferAllocator*) {
  // Accepted but not kept: the encoder reads caller-supplied system memory, so no allocator is
  // ever called.
  return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator*) {
  return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType, mfxHDL hdl) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  // The handle is checked for null and then forgotten, which is why MFXVideoCORE_GetHandle finds
  // none.
  return hdl == nullptr ? MFX_ERR_NULL_PTR : MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_GetHandle(mfxSession session, mfxHandleType, mfxHDL* hdl) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (hdl == nullptr) return MFX_ERR_NULL_PTR;
  *hdl = nullptr;
  return MFX_ERR_NOT_FOUND;
}

mfxStatus MFXVideoCORE_QueryPlatform(mfxSession session, mfxPlatform* platform) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (platform == nullptr) return MFX_ERR_NULL_PTR;
  *platform = mfxPlatform{};
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 /*wait*/) {
  // Declared first so that the whole wait is measured, including the encoding, which happens here
  // and not at submission.
  RuntimeClock clock;
  Session* waiting = fromHandle(session);
  if (waiting == nullptr) return MFX_ERR_INVALID_HANDLE;
  ++control.syncCalls;
  if (syncp == nullptr) return MFX_ERR_NULL_PTR;
  // Refuses another session's sync point and also a second wait for the same submission, whose
  // task the first wait has cleared.
  if (syncp != syncPointOf(*waiting) || !waiting->task.pending) return MFX_ERR_UNDEFINED_BEHAVIOR;
  // The task is copied and its slot freed before anything can fail. A failed wait therefore uses
  // up its submission, and the session can take the next one.
  const Session::Task task = waiting->task;
  waiting->task = Session::Task{};
  // Each failing wait lowers the counter by one: with syncFailures at 2, the next two waits answer
  // syncStatus without encoding and the third encodes normally.
  if (const std::uint32_t failures = __atomic_load_n(&control.syncFailures, __ATOMIC_ACQUIRE); failures > 0) {
    __atomic_store_n(&control.syncFailures, failures - 1, __ATOMIC_RELAXED);
    return control.syncStatus;
  }
  if (control.syncDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(control.syncDelayMs));
  // The caller's surface and bitstream are first read here, through the pointers stored at
  // submission; only successes are counted.
  const mfxStatus status = waiting->encoder.encode(*task.surface, task.idr, *task.bitstream);
  if (status == MFX_ERR_NONE) ++control.picturesEncoded;
  return status;
}

// ---- encode -------------------------------------------------------------------------------

mfxStatus MFXVideoENCODE_Query(mfxSession session, mfxVideoParam* in, mfxVideoParam* out) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (out == nullptr) return MFX_ERR_NULL_PTR;
  // A call without input is valid and gets a cleared structure.
  if (in == nullptr) {
    *out = mfxVideoParam{};
    return MFX_ERR_NONE;
  }
  *out = *in;
  // The output is a plain copy of the input even when it is refused; no field is corrected or
  // cleared to show which one was at fault.
  return standin::checkEncodeParams(*in) == MFX_ERR_NONE ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

mfxStatus MFXVideoENCODE_QueryIOSurf(mfxSession session, mfxVideoParam* par,
                                     mfxFrameAllocRequest* request) {
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (par == nullptr || request == nullptr) return MFX_ERR_NULL_PTR;
  // The same check as Init uses, so parameters refused here would be refused there too.
  if (standin::checkEncodeParams(*par) != MFX_ERR_NONE) return MFX_ERR_INVALID_VIDEO_PARAM;
  *request = mfxFrameAllocRequest{};
  request->Info = par->mfx.FrameInfo;
  request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_ENCODE | MFX_MEMTYPE_SYSTEM_MEMORY;
  // One surface is enough because a session holds at most one submission, and its surface is free
  // again after the wait.
  request->NumFrameMin = 1;
  request->NumFrameSuggested = 1;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoENCODE_Init(mfxSession session, mfxVideoParam* par) {
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  ++control.encodeInitCalls;
  if (par == nullptr) return MFX_ERR_NULL_PTR;
  // Recorded before the refusals below, so a test can see what a failed Init was given. The copy
  // is shallow: pointers inside it still refer to the caller's memory.
  control.lastEncodeParams = *par;
  if (encoding->encoderOpen) return MFX_ERR_UNDEFINED_BEHAVIOR;
  // A warning goes on to initialise and is returned only if that succeeds; a genuine parameter
  // error takes its place. Any other injected status returns with the encoder still closed.
  const mfxStatus injected = control.encodeInitStatus;
  if (injected != MFX_ERR_NONE && injected != MFX_WRN_INCOMPATIBLE_VIDEO_PARAM) return injected;
  const mfxStatus status = initEncoder(*encoding, *par);
  return status == MFX_ERR_NONE ? injected : status;
}

mfxStatus MFXVideoENCODE_Reset(mfxSession session, mfxVideoParam* par) {
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (par == nullptr) return MFX_ERR_NULL_PTR;
  if (!encoding->encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  // Checked before closing, so refused parameters leave the running encoder and its pending
  // submission untouched.
  if (standin::checkEncodeParams(*par) != MFX_ERR_NONE) return MFX_ERR_INVALID_VIDEO_PARAM;
  closeEncoder(*encoding);
  return initEncoder(*encoding, *par);
}

mfxStatus MFXVideoENCODE_Close(mfxSession session) {
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (!encoding->encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  closeEncoder(*encoding);
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoENCODE_GetVideoParam(mfxSession session, mfxVideoParam* par) {
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (par == nullptr) return MFX_ERR_NULL_PTR;
  if (!encoding->encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  *par = encoding->encoder.params();
  // Worked out from the aligned size, not the crop: 1920x1088 gives 3133440 bytes, hence 3133 + 1
  // = 3134 units of 1000 bytes. The added one makes up for the division rounding down.
  const mfxFrameInfo& info = par->mfx.FrameInfo;
  // What a runtime asks the caller to have free in every bitstream: one raw frame.
  par->mfx.BufferSizeInKB =
      static_cast<mfxU16>(std::size_t{info.Width} * info.Height * 3 / 2 / 1000 + 1);
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoENCODE_GetEncodeStat(mfxSession session, mfxEncodeStat* stat) {
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (stat == nullptr) return MFX_ERR_NULL_PTR;
  if (!encoding->encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  *stat = mfxEncodeStat{};
  stat->NumFrame = control.picturesEncoded;
  return MFX_ERR_NONE;
}

// Checks the submission and records it in the session's task; no pixel is read before
// MFXVideoCORE_SyncOperation.
mfxStatus MFXVideoENCODE_EncodeFrameAsync(mfxSession session, mfxEncodeCtrl* ctrl,
                                          mfxFrameSurface1* surface, mfxBitstream* bs,
                                          mfxSyncPoint* syncp) {
  RuntimeClock clock;
  Session* encoding = fromHandle(session);
  if (encoding == nullptr) return MFX_ERR_INVALID_HANDLE;
  // What the test observes is recorded ahead of the checks, so refused and busy submissions count
  // as well.
  ++control.submissions;
  control.lastSubmissionHadControl = ctrl != nullptr;
  control.lastControlFrameType = ctrl != nullptr ? ctrl->FrameType : 0;
  // A draining call passes no surface and leaves the record of the previous one in place.
  if (surface != nullptr) control.lastSurface = *surface;
  if (!encoding->encoderOpen) return MFX_ERR_NOT_INITIALIZED;
  if (surface == nullptr) return MFX_ERR_MORE_DATA;  // draining: nothing is held back
  if (bs == nullptr || syncp == nullptr) return MFX_ERR_NULL_PTR;
  // Only a submission that got past the checks above uses up one injected busy answer; it stores
  // no task, so the caller can submit the same surface again.
  if (control.busySubmissions > 0) {
    --control.busySubmissions;
    return MFX_WRN_DEVICE_BUSY;
  }
  // Busy until the earlier submission has been waited for. Accepting another would overwrite its
  // surface and bitstream.
  if (encoding->task.pending) return MFX_WRN_DEVICE_BUSY;
  // The surface may be larger than the size given at Init but not smaller, since the encoder reads
  // the crop area of those parameters from it.
  const mfxFrameInfo& expected = encoding->encoder.params().mfx.FrameInfo;
  if (surface->Info.FourCC != MFX_FOURCC_NV12 || surface->Info.Width < expected.Width ||
      surface->Info.Height < expected.Height)
    return MFX_ERR_INVALID_VIDEO_PARAM;
  // NV12 holds interleaved chroma in rows as wide as luma rows, so one pitch serves both planes
  // and must cover the full width.
  if (surface->Data.Y == nullptr || surface->Data.UV == nullptr ||
      surface->Data.Pitch < expected.Width)
    return MFX_ERR_UNDEFINED_BEHAVIOR;
  encoding->task.pending = true;
  encoding->task.surface = surface;
  encoding->task.bitstream = bs;
  // Tests only the IDR bit, so other frame type flags given with it make no difference.
  encoding->task.idr = ctrl != nullptr && (ctrl->FrameType & MFX_FRAMETYPE_IDR) != 0;
  *syncp = syncPointOf(*encoding);
  return MFX_ERR_NONE;
}

// ---- not offered by this runtime ----------------------------------------------------------

#define STANDIN_UNSUPPORTED(name, ...)                                               \
  mfxStatus name(mfxSession session, __VA_ARGS__) {                                  \
    return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_UNSUPPORTED;        \
  }
// A separate macro for functions that take only the session: with an empty argument list the other
// one would leave a comma before the closing bracket.
#define STANDIN_UNSUPPORTED0(name)                                                   \
  mfxStatus name(mfxSession session) {                                               \
    return session == nullptr ? MFX_ERR_INVALID_HANDLE : MFX_ERR_UNSUPPORTED;        \
  }

// These exist so that the dispatcher finds every name it looks up. Their other parameters are
// unnamed and never read; a null session is still told apart from an unsupported call.
STANDIN_UNSUPPORTED(MFXVideoDECODE_Query, mfxVideoParam*, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_DecodeHeader, mfxBitstream*, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_QueryIOSurf, mfxVideoParam*, mfxFrameAllocRequest*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_Init, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_Reset, mfxVideoParam*)
STANDIN_UNSUPPORTED0(MFXVideoDECODE_Close)
STANDIN_UNSUPPORTED(MFXVideoDECODE_GetVideoParam, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_GetDecodeStat, mfxDecodeStat*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_SetSkipMode, mfxSkipMode)
STANDIN_UNSUPPORTED(MFXVideoDECODE_GetPayload, mfxU64*, mfxPayload*)
STANDIN_UNSUPPORTED(MFXVideoDECODE_DecodeFrameAsync, mfxBitstream*, mfxFrameSurface1*,
                    mfxFrameSurface1**, mfxSyncPoint*)

STANDIN_UNSUPPORTED(MFXVideoVPP_Query, mfxVideoParam*, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoVPP_QueryIOSurf, mfxVideoParam*, mfxFrameAllocRequest[2])
STANDIN_UNSUPPORTED(MFXVideoVPP_Init, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoVPP_Reset, mfxVideoParam*)
STANDIN_UNSUPPORTED0(MFXVideoVPP_Close)
STANDIN_UNSUPPORTED(MFXVideoVPP_GetVideoParam, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoVPP_GetVPPStat, mfxVPPStat*)
STANDIN_UNSUPPORTED(MFXVideoVPP_RunFrameVPPAsync, mfxFrameSurface1*, mfxFrameSurface1*,
                    mfxExtVppAuxData*, mfxSyncPoint*)
STANDIN_UNSUPPORTED(MFXVideoVPP_RunFrameVPPAsyncEx, mfxFrameSurface1*, mfxFrameSurface1*,
                    mfxFrameSurface1**, mfxSyncPoint*)

STANDIN_UNSUPPORTED(MFXVideoENC_Query, mfxVideoParam*, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoENC_QueryIOSurf, mfxVideoParam*, mfxFrameAllocRequest*)
STANDIN_UNSUPPORTED(MFXVideoENC_Init, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoENC_Reset, mfxVideoParam*)
STANDIN_UNSUPPORTED0(MFXVideoENC_Close)
STANDIN_UNSUPPORTED(MFXVideoENC_ProcessFrameAsync, mfxENCInput*, mfxENCOutput*, mfxSyncPoint*)
STANDIN_UNSUPPORTED(MFXVideoENC_GetVideoParam, mfxVideoParam*)

STANDIN_UNSUPPORTED(MFXVideoPAK_Query, mfxVideoParam*, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoPAK_QueryIOSurf, mfxVideoParam*, mfxFrameAllocRequest[2])
STANDIN_UNSUPPORTED(MFXVideoPAK_Init, mfxVideoParam*)
STANDIN_UNSUPPORTED(MFXVideoPAK_Reset, mfxVideoParam*)
STANDIN_UNSUPPORTED0(MFXVideoPAK_Close)
STANDIN_UNSUPPORTED(MFXVideoPAK_ProcessFrameAsync, mfxPAKInput*, mfxPAKOutput*, mfxSyncPoint*)
STANDIN_UNSUPPORTED(MFXVideoPAK_GetVideoParam, mfxVideoParam*)

STANDIN_UNSUPPORTED(MFXVideoUSER_Register, mfxU32, const mfxPlugin*)
STANDIN_UNSUPPORTED(MFXVideoUSER_Unregister, mfxU32)
STANDIN_UNSUPPORTED(MFXVideoUSER_GetPlugin, mfxU32, mfxPlugin*)
STANDIN_UNSUPPORTED(MFXVideoUSER_ProcessFrameAsync, const mfxHDL*, mfxU32, const mfxHDL*, mfxU32,
                    mfxSyncPoint*)

}  // extern "C"
