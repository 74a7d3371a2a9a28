#pragma once
// The control library's object: discovery, the connection to one box, its call and the
// media port that streams to it.
#include <ace/Manual_Event.h>
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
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

// The deleter of the session's reference to the Conductor: the Conductor outlives its
// session, and the host deletes it.
struct LEAVE_ME_ALONE {
  template <class T>
  void operator()(T*) const {}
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
  // Hands a session to the manager for deletion and remembers it until it is gone.
  void giveBack(cm::ClientSession* session);
  // Host threads: waits until every session given back has been deleted on the io thread,
  // so none of their callbacks can reach a newer session or a deleted object.
  void waitForRetiredSessions();

  ConductorNotify* notify;
  cm::ClientSessionManager* sessionManager;
  cm::ClientSession* session;
  cm::CallPtr call;
  MediaPortIntf* mediaPort_;
  StreamProfile profile;
  char mediaIp[16];
  std::uint16_t mediaPortB;
  std::uint16_t mediaPortA;
  ACE_Manual_Event event;
  std::atomic<int> result;  // written by io-thread callbacks
  // The discovery thread closes the socket on its way out while the host may read it.
  std::atomic<platform::SocketHandle> udpSocket;
  // Read by the discovery thread while the host starts a new pass.
  std::atomic<std::uint32_t> probeSeq;
  std::thread recvThread;
  std::uint32_t contentType;
  std::atomic<bool> fullscreen;  // also written by the io thread
  std::string serverIp;  // under stateLock_: a late onCallAccepted reads it

  // Guards `session` and `call` between the host's threads and the io thread's callbacks;
  // never held while waiting or while calling the host.
  std::mutex stateLock_;
  // The current session's reference to this object (it expires when the session is
  // deleted), and those of sessions given back and not deleted yet; under stateLock_.
  boost::weak_ptr<cm::IClientSessionUser> sessionLife_;
  std::vector<boost::weak_ptr<cm::IClientSessionUser>> retiring_;
  // Guards the discovery socket's number between its users and its closing.
  std::mutex discoveryLock_;
  // Set before the discovery socket is shut down, so the receive thread knows it must end.
  std::atomic<bool> stopping_{false};
  std::uint16_t boundPort_ = 0;
};
