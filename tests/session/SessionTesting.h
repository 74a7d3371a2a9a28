#pragma once
// A minimal session over SessionBase that records what it hands up, a call stand-in and a
// recording call owner, and literal Orvcast frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Call.h"
#include "ICallUser.h"
#include "SessionBase.h"
#include "TcpServer.h"

namespace session_testing {

// A frame: the 28-byte header (fixedOne 1, msgCode, fixedThree 3, bodyLength; all
// big-endian) followed by the body.
inline std::string frame(std::uint32_t msgCode, const std::string& body) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return std::string("\x00\x01\x00\x00", 4) + be32(msgCode) + be32(3) + std::string(12, '\0') +
         be32(static_cast<std::uint32_t>(body.size())) + body;
}

// A frame whose header claims bodyLength, followed by `present` body bytes.
inline std::string claimedFrame(std::uint32_t bodyLength, std::size_t present) {
  std::string header = frame(0x15002, "").substr(0, 24);
  header += std::string{static_cast<char>(bodyLength >> 24), static_cast<char>(bodyLength >> 16),
                        static_cast<char>(bodyLength >> 8), static_cast<char>(bodyLength)};
  return header + std::string(present, 'x');
}

class TestSession : public cm::SessionBase {
 public:
  TestSession(cm::ICallUser* callUser, cm::IOThread* io) : SessionBase(callUser, io) {}

  void onMessage(const char* msg, int len) override {
    messages.emplace_back(msg, static_cast<std::size_t>(len));
    fromRecvBuf.push_back(msg == recvBuf);
  }
  void onSessionClose(int reason) override { sessionCloses.push_back(reason); }

  // What the client session does when its connection is up.
  void attach(cm::TcpConnection* made) {
    connection.reset(made);
    made->setUser(this);
  }
  void addCall(cm::CallBase id, cm::CallPtr call) {
    std::lock_guard<std::mutex> guard(callsLock);
    calls[id] = call;
  }
  void removeCall(cm::CallBase id) {
    std::lock_guard<std::mutex> guard(callsLock);
    calls.erase(id);
  }
  std::size_t callCount() {
    std::lock_guard<std::mutex> guard(callsLock);
    return calls.size();
  }

  using cm::SessionBase::bufferState;
  using cm::SessionBase::connection;
  using cm::SessionBase::m_tidIdle1;
  using cm::SessionBase::recvLen;
  using cm::SessionBase::sendBuf;
  using cm::SessionBase::sendQueue;
  using cm::SessionBase::sessionId;

  std::vector<std::string> messages;
  std::vector<bool> fromRecvBuf;
  std::vector<int> sessionCloses;
};

class StubCall : public cm::Call {
 public:
  explicit StubCall(cm::CallBase id) : id_(id) {}
  const cm::CallBase* callId() override { return &id_; }
  int valueA() override { return 0; }
  void setValueA(int) override {}
  int valueB() override { return 0; }
  void setValueB(int) override {}
  cm::UserEquipmentInfo* userEquipmentInfo() override { return nullptr; }
  void setUserEquipmentInfo(cm::UserEquipmentInfo*) override {}
  int valueC() override { return 0; }
  bool flagD() override { return false; }
  int setup(const cm::_CallInfo&, const cm::_MediaDesp&, const cm::UserEquipmentInfo&) override { return 0; }
  int extraOpA() override { return 0; }
  int connect(const cm::_MediaDesp&) override { return 0; }
  int extraOpB(std::uint32_t) override { return 0; }
  int extraOpC(std::uint32_t) override { return 0; }
  int update(const cm::_MediaDesp&) override { return 0; }
  int hangUp() override { return 0; }
  int requestIFrame() override { return 0; }

 private:
  cm::CallBase id_;
};

struct CallEnd {
  cm::CallBase id;
  int reason;
};

// Records every call end; can take the call out of the session from inside the callback, as
// an owner that destroys its call there does.
class RecordingCallUser : public cm::ICallUser {
 public:
  void onCallIn(cm::CallPtr, const void*, const void*) override {}
  void onCallAccepted(cm::CallPtr, const cm::_MediaDesp*) override {}
  void onCallRejected(cm::CallPtr, const int*) override {}
  void onConnectCall(cm::CallPtr, const void*) override {}
  void onCallEnd(cm::CallPtr call, const int* reason) override {
    ends.push_back({*call->callId(), *reason});
    if (session != nullptr) session->removeCall(*call->callId());
  }
  void onCallUpdate(cm::CallPtr, const cm::_MediaDesp*) override {}
  void onRequestIFrame(cm::CallPtr) override {}

  std::vector<CallEnd> ends;
  TestSession* session = nullptr;
};

}  // namespace session_testing
