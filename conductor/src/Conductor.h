#pragma once
// The control library's object: discovery, the connection to one box, its call and the
// media port that streams to it.
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConductorIntf.h"
#include "ICallUser.h"
#include "IClientSessionUser.h"
#include "MediaPortIntf.h"
#include "OrvcastPdu.h"
#include "platform/Net.h"

namespace cm {
class ClientSession;
class ClientSessionManager;
}  // namespace cm

// The deleter of a session's reference to the Conductor. It never deletes the Conductor (the
// host does, and the Conductor outlives its sessions); it counts the session out, which is how
// the Conductor learns that a session it gave back has wholly ended.
struct LEAVE_ME_ALONE {
  // Shared by the Conductor and every reference it handed to a session.
  struct Holders {
    std::mutex lock;
    std::condition_variable allGone;
    int count = 0;  // references handed out and not let go yet
  };
  std::shared_ptr<Holders> holders;
  template <class T>
  void operator()(T*) const {
    std::lock_guard<std::mutex> guard(holders->lock);
    if (--holders->count == 0) holders->allGone.notify_all();
  }
};

// Operations run on the host's threads, one at a time; the session and call callbacks run on
// the io thread; onServerDetected runs on the discovery receive thread. The host stops
// mirroring before it deletes the object.
class Conductor : public ConductorIntf, public cm::IClientSessionUser, public cm::ICallUser {
 public:
  explicit Conductor(ConductorNotify* notify);
  ~Conductor() override;

  // ConductorIntf, on the host's threads.
  int startServerDetecting() override;
  int stopServerDetecting() override;
  int probeServer(const ServerInfo* server) override;
  int connectServer(const char* ip, unsigned short port, const char* pinCode) override;
  int connectServer(const char* ip, unsigned short port) override;
  int setMirrorMode(int mode) override;
  int onDisplayChange() override;
  int screenCount() override;
  int setScreen(int index) override;
  int mediaItemCount() override;
  int mediaItemName(int index, char* name) override;
  int setMediaItem(int value) override;
  int startMirror() override;
  int stopMirror() override;
  int requestFullscreen() override;
  int exitFullscreen() override;
  MediaPortIntf* mediaPort() override;

  // IClientSessionUser, on the io thread.
  void onLogin(std::uint32_t sessionId, std::uint32_t loginInfo, const int& result) override;
  void onError(const int& reason) override;

  // ICallUser, on the io thread.
  void onCallIn(cm::CallPtr call, const void* first, const void* second) override;
  void onCallAccepted(cm::CallPtr call, const cm::_MediaDesp* mediaDesp) override;
  void onCallRejected(cm::CallPtr call, const int* reason) override;
  void onConnectCall(cm::CallPtr call, const void* unused) override;
  void onCallEnd(cm::CallPtr call, const int* reason) override;
  void onCallUpdate(cm::CallPtr call, const cm::_MediaDesp* mediaDesp) override;
  void onRequestIFrame(cm::CallPtr call) override;

  // For tests: the stored profile and content type, and the discovery port bound.
  const StreamProfile& currentProfile() const { return profile; }
  std::uint32_t currentContentType() const { return contentType; }
  std::uint16_t discoveryPort() const { return boundPort_; }
  // For tests: how long connectServer and startMirror wait for the box's answer.
  void setAnswerLimit(std::chrono::milliseconds limit) { answerLimit_ = limit; }

  // How long connectServer and startMirror wait for the box's answer before they give the
  // session up as a failed connection.
  static constexpr std::chrono::milliseconds kAnswerLimit{10000};

 private:
  void openDiscovery();
  void recvProc();
  int sendProbe(std::uint32_t ip);
  // An update of the presentation: formatB word 1 the content type, width and height as given.
  int sendPresentation(std::uint32_t widthAndHeight);
  cm::CallPtr currentCall();
  // Takes the session and its call out of the object; the caller gives the session back
  // with giveBack.
  cm::ClientSession* detachSession(cm::CallPtr& detachedCall);
  // Hands a session to the manager for deletion; from then on it reports nothing.
  void giveBack(cm::ClientSession* session);
  // A session's reference to this object; the session lets go of it when it is deleted.
  boost::shared_ptr<cm::IClientSessionUser> sessionReference();
  // Host threads: waits until every session given a reference has been deleted on the io
  // thread, so none of their callbacks can reach a newer session or a deleted object.
  void waitForSessionsGone();

  // What a host thread blocked in connectServer or startMirror waits for.
  enum class Awaiting { Nothing, Login, Setup };
  // Host threads, `lock` holding stateLock_: waits for the answer to what awaiting_ names, at
  // most answerLimit_, and waits for nothing afterwards. False when none came in time.
  bool waitForAnswer(std::unique_lock<std::mutex>& lock, int& answer);
  // io thread, stateLock_ held: hands `value` to the host thread when it waits for `what`.
  // False when nobody waits for it.
  bool giveAnswer(Awaiting what, int value);
  bool haveMediaPort(const char* operation) const;

  ConductorNotify* notify;
  cm::ClientSessionManager* sessionManager;
  cm::ClientSession* session;
  cm::CallPtr call;
  MediaPortIntf* mediaPort_;
  StreamProfile profile;
  char mediaIp[16];
  std::uint16_t mediaPortB;
  std::uint16_t mediaPortA;
  // The discovery thread closes the socket on its way out while the host may read it.
  std::atomic<platform::SocketHandle> udpSocket;
  // Read by the discovery thread while the host starts a new pass.
  std::atomic<std::uint32_t> probeSeq;
  std::thread recvThread;
  std::uint32_t contentType;
  std::atomic<bool> fullscreen;  // also written by the io thread
  std::string serverIp;  // under stateLock_: a late onCallAccepted reads it

  // Guards `session`, `call`, the stream addresses and the answer below between the host's
  // threads and the io thread's callbacks; never held while calling the host or a session.
  std::mutex stateLock_;
  // The one wait of a host thread: what it waits for, for which call, and the answer. An
  // answer nobody waits for (a late or repeated one) is dropped.
  Awaiting awaiting_ = Awaiting::Nothing;
  cm::CallPtr awaitedCall_;
  bool answered_ = false;
  int answer_ = 0;
  std::condition_variable answerArrived_;
  std::chrono::milliseconds answerLimit_ = kAnswerLimit;
  // Counts the sessions that still hold a reference to this object.
  std::shared_ptr<LEAVE_ME_ALONE::Holders> sessionHolders_;
  // Guards the discovery socket's number between its users and its closing.
  std::mutex discoveryLock_;
  // Set before the discovery socket is shut down, so the receive thread knows it must end.
  std::atomic<bool> stopping_{false};
  std::uint16_t boundPort_ = 0;
};
