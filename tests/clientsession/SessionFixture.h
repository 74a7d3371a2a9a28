#pragma once
// A client session on an io thread of its own, against the box emulator on loopback, with an
// owner that records every callback as a line of text.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientSessionImp.h"
#include "ICallUser.h"
#include "IClientSessionUser.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"
#include "TraceCapture.h"
#include "boxemu/BoxEmulator.h"

namespace testing_support {

using namespace std::chrono_literals;

std::string callText(const cm::CallPtr& call);

// "onLogin 7 0 0", "onError -11", "onCallAccepted [7:1] 5004 5006", "onCallRejected [7:1] 5",
// "onCallEnd [7:1] 2", "onCallUpdate [7:1] 1280 720", "onRequestIFrame [7:1]".
class RecordingOwner : public cm::IClientSessionUser, public cm::ICallUser {
 public:
  void onLogin(std::uint32_t sessionId, std::uint32_t loginInfo, const int& result) override;
  void onError(const int& reason) override;
  void onCallIn(cm::CallPtr, const void*, const void*) override { add("onCallIn"); }
  void onCallAccepted(cm::CallPtr call, const cm::_MediaDesp* desp) override;
  void onCallRejected(cm::CallPtr call, const int* reason) override;
  void onConnectCall(cm::CallPtr, const void*) override { add("onConnectCall"); }
  void onCallEnd(cm::CallPtr call, const int* reason) override;
  void onCallUpdate(cm::CallPtr call, const cm::_MediaDesp* desp) override;
  void onRequestIFrame(cm::CallPtr call) override;

  std::vector<std::string> events() const;
  // Waits until `count` events have arrived; false after `timeout`.
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  void clear();
  // Run inside onCallEnd, on the io thread.
  std::function<void(cm::CallPtr)> whenCallEnds;

 private:
  void add(const std::string& event);
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> events_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A session for 127.0.0.1:port (the box's session port by default).
  cm::ClientSessionImp* newSession(std::uint16_t port = 0);
  // Hands the session to the io thread and waits until it is deleted.
  void destroy(cm::ClientSessionImp* session);
  // Runs `work` on the io thread and waits for it.
  void onIoThread(const std::function<void()>& work);
  // A session logged in to the box, with its login reported.
  cm::ClientSessionImp* loggedIn();

  boxemu::BoxOptions boxOptions();

  TraceCapture trace_;
  RecordingOwner owner_;
  std::unique_ptr<cm::IOThread> io_;
  std::unique_ptr<boxemu::BoxEmulator> box_;
};

}  // namespace testing_support
