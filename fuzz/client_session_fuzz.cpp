// The client session's dispatch on arbitrary bytes from the box, cut at arbitrary points, on
// the io thread. Its owner acts as the mirroring control does: it opens a call once the box
// accepts the login, connects an accepted call and destroys an ended or refused one. Besides
// what the sanitizers catch, it checks that every call report names a call the owner holds,
// that a report after the call's end never arrives, and that the reasons are ones the session
// gives.
#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/make_shared.hpp>

#include "ChunkPlan.h"
#include "ClientSessionImp.h"
#include "FuzzCheck.h"
#include "ICallUser.h"
#include "IClientSessionUser.h"
#include "IoThreadRunner.h"
#include "QuietTracing.h"
#include "ResultCodes.h"

namespace {

constexpr std::size_t kMostCalls = 3;

class Owner : public cm::IClientSessionUser, public cm::ICallUser {
 public:
  void onLogin(std::uint32_t sessionId, std::uint32_t, const int& result) override {
    // The last answer decides: a refusal after an acceptance leaves the session logged out.
    callWanted = result == cm::kOk;
    if (result == cm::kOk) acceptedSession = sessionId;
  }
  void onError(const int& reason) override {
    static const int known[] = {cm::kFailed, cm::kNullOrMissing, cm::kConnectionClosed, cm::kTooShort,
                                cm::kUndecodable, cm::kUnknownCall};
    FUZZ_CHECK(std::find(std::begin(known), std::end(known), reason) != std::end(known), "session error reason");
  }
  void onCallIn(cm::CallPtr, const void*, const void*) override { FUZZ_CHECK(false, "onCallIn is never called"); }
  void onCallAccepted(cm::CallPtr call, const cm::_MediaDesp* desp) override {
    checkHeld(call);
    FUZZ_CHECK(desp != nullptr, "accepted call has its media description");
    cm::_MediaDesp answer;
    std::memset(&answer, 0xFF, sizeof answer);
    answer.type = 3;
    answer.formatB.words[cm::kFormatWidth] = desp->formatB.words[cm::kFormatWidth];
    call->connect(answer);  // no connection here: refused, traced
  }
  void onCallRejected(cm::CallPtr call, const int* reason) override {
    checkHeld(call);
    FUZZ_CHECK(reason != nullptr, "rejection reason");
    drop(call);
  }
  void onConnectCall(cm::CallPtr, const void*) override { FUZZ_CHECK(false, "onConnectCall is never called"); }
  void onCallEnd(cm::CallPtr call, const int* reason) override {
    checkHeld(call);
    FUZZ_CHECK(reason != nullptr && (*reason == cm::kBoxHungUp || *reason < 0), "call end reason");
    drop(call);
  }
  void onCallUpdate(cm::CallPtr call, const cm::_MediaDesp* desp) override {
    checkHeld(call);
    FUZZ_CHECK(desp != nullptr, "update has its media description");
  }
  void onRequestIFrame(cm::CallPtr call) override {
    checkHeld(call);
    call->requestIFrame();  // as a media port would, after its key frame: refused here, traced
  }

  // Between chunks, as the host's thread does after a login was reported.
  void openCallIfWanted() {
    if (!callWanted || created >= kMostCalls) return;
    callWanted = false;
    cm::CallPtr call = session->createCall(this);
    FUZZ_CHECK(call, "a call can be created after an accepted login");
    FUZZ_CHECK(call->callId()->sessionId == acceptedSession, "a call carries the session's number");
    held.push_back(call);
    ++created;
  }
  void dropAll() {
    while (!held.empty()) drop(held.back());
  }

  cm::ClientSessionImp* session = nullptr;

 private:
  void checkHeld(const cm::CallPtr& call) {
    FUZZ_CHECK(call, "a report names a call");
    FUZZ_CHECK(std::find(held.begin(), held.end(), call) != held.end(), "a report names a call the owner holds");
  }
  void drop(cm::CallPtr call) {
    held.erase(std::remove(held.begin(), held.end(), call), held.end());
    session->destroyCall(call);
  }

  std::vector<cm::CallPtr> held;
  std::uint32_t acceptedSession = 0;
  bool callWanted = false;
  std::size_t created = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::quietTracing();
  fuzzing::IoThreadRunner::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::IoThreadRunner::instance().run([&](cm::IOThread& io) {
    // The box's address as the mirroring control gives it: words 0 and 3 set to 1.
    const cm::TransportAddr server{1, 0x7F000001, 8088, 1};
    auto owner = boost::make_shared<Owner>();
    auto* session = new cm::ClientSessionImp(owner, owner.get(), &io, nullptr, &server);
    owner->session = session;
    fuzzing::ChunkPlan plan(data, size);
    const std::uint8_t* chunk = nullptr;
    std::size_t length = 0;
    while (plan.next(chunk, length)) {
      session->onData(reinterpret_cast<const char*>(chunk), static_cast<int>(length));
      owner->openCallIfWanted();
    }
    owner->dropAll();
    // Given back as the session manager does: posted, deleted by its release.
    if (io.postEvent(session) != 0) delete session;
  });
  return 0;
}
