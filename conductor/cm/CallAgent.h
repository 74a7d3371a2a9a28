#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <memory>
#include <mutex>

#include "Call.h"

namespace cm {

class ICallUser;
class IOThread;
class SessionBase;
class ThreadProxy;

// A call of a client session: builds the call's requests and sends them through the session
// from the io thread. Forwarded operations hold a shared reference to the agent, and the
// agent reaches its session only while the session's life token lives, so neither a late
// forwarded operation nor a call that outlives its session touches freed memory.
class CallAgent : public Call, public boost::enable_shared_from_this<CallAgent> {
 public:
  // `sessionAlive` expires when the session is deleted (on the io thread).
  CallAgent(ICallUser* user, std::uint32_t sessionId, std::uint32_t callNo, SessionBase* session,
            IOThread* ioThread, boost::shared_ptr<ThreadProxy> proxy, boost::weak_ptr<void> sessionAlive);
  ~CallAgent() override;

  const CallBase* callId() override { return &callId_; }
  int valueA() override { return valueA_; }
  void setValueA(int value) override { valueA_ = value; }
  int valueB() override { return valueB_; }
  void setValueB(int value) override { valueB_ = value; }
  // The stored copy; read it only while no other thread calls setup.
  UserEquipmentInfo* userEquipmentInfo() override;
  void setUserEquipmentInfo(UserEquipmentInfo* info) override;
  int valueC() override { return 0; }
  bool flagD() override { return true; }
  int setup(const _CallInfo& callInfo, const _MediaDesp& mediaDesp,
            const UserEquipmentInfo& userEquipmentInfo) override;
  int extraOpA() override { return 0; }
  int connect(const _MediaDesp& mediaDesp) override;
  int extraOpB(std::uint32_t) override;
  int extraOpC(std::uint32_t) override;
  int update(const _MediaDesp& mediaDesp) override;
  int hangUp() override;
  int requestIFrame() override;

 private:
  bool onIoThread() const;
  // setup as run on the io thread for a caller on another thread.
  void forwardedSetup(const _CallInfo& callInfo, const _MediaDesp& mediaDesp,
                      const UserEquipmentInfo& userEquipmentInfo);
  void forward(boost::function<void()> call);
  // Sends on the io thread; -2 when the session is gone.
  int sendMessage(const char* message, std::size_t length);
  int sendCallMedia(std::uint32_t msgCode, const _MediaDesp& mediaDesp);
  int sendCallBase(std::uint32_t msgCode);

  ICallUser* user_;  // told only of a forwarded setup that could not be sent
  CallBase callId_;
  SessionBase* session_;
  // The call record names these two; nothing reads them (valueC and flagD answer constants).
  int valueC_ = 0;
  bool flagD_ = true;
  IOThread* ioThread_;
  boost::shared_ptr<ThreadProxy> proxy_;
  // setup replaces the copy on the caller's thread while the io thread may read it.
  std::mutex equipmentLock_;
  std::unique_ptr<UserEquipmentInfo> userEquipmentInfo_;
  int valueB_ = 0;
  int valueA_ = 1;
  boost::weak_ptr<void> sessionAlive_;
};

}  // namespace cm
