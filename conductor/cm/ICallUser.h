#pragma once
// What the box does with a call, reported to the owner of the session's calls. Every callback
// runs on the io thread and gets the call as a shared reference by value.
#include "Call.h"

namespace cm {

class ICallUser {
 public:
  virtual void onCallIn(CallPtr call, const void* first, const void* second) = 0;  // unused
  // SetupCallRsp with result 0: the stream the box accepts.
  virtual void onCallAccepted(CallPtr call, const _MediaDesp* mediaDesp) = 0;
  // SetupCallRsp with another result: that result.
  virtual void onCallRejected(CallPtr call, const int* reason) = 0;
  virtual void onConnectCall(CallPtr call, const void* unused) = 0;  // unused
  // 2: the box hung up; below 0: the session closed.
  virtual void onCallEnd(CallPtr call, const int* reason) = 0;
  // ModifyCallRqst from the box: the stream it asks for.
  virtual void onCallUpdate(CallPtr call, const _MediaDesp* mediaDesp) = 0;
  virtual void onRequestIFrame(CallPtr call) = 0;
  virtual ~ICallUser() = default;
};

}  // namespace cm
