#include "Conductor.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <locale>

#include "ClientSession.h"
#include "ClientSessionManager.h"
#include "DiscoveryPdu.h"
#include "OrvTrace.h"
#include "ProfileReader.h"
#include "ResultCodes.h"
#include "Secret.h"
#include "Trace.h"
#include "platform/Clock.h"
#include "platform/Host.h"

namespace {

constexpr const char* kProfileFile = "LumoClient.ini";
constexpr std::uint32_t kMediaType = 3;
constexpr std::uint32_t kFullscreenSize = 0xFFFFFFFF;  // -1: the box's full screen

// Every _MediaDesp the PC sends starts as all ones, then names its type.
cm::_MediaDesp blankMediaDesp() {
  cm::_MediaDesp desp;
  std::memset(&desp, 0xFF, sizeof desp);
  desp.type = kMediaType;
  return desp;
}

// "a.b.c.d" to a number with the first group in the high byte. The text is not checked: each
// group is the decimal value of its digits.
std::uint32_t ipNumber(const char* text) {
  std::uint32_t number = 0;
  int group = 0;
  std::uint32_t value = 0;
  for (const char* c = text;; ++c) {
    if (*c >= '0' && *c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(*c - '0');
    } else if (*c == '.' || *c == '\0') {
      if (group < 4) number |= (value & 0xFF) << (24 - 8 * group);
      ++group;
      value = 0;
      if (*c == '\0') break;
    }
  }
  return number;
}

}  // namespace

ConductorIntf* createConductor(ConductorNotify* notify) {
  logModuleInitByConfigFile("log.properties", "lumo_cm");
  CM_TRACE(4, "");
  set_media_port_tracefun(std::function<void(unsigned int, const char*, char*)>(trace_fun));
  return new Conductor(notify);
}

Conductor::Conductor(ConductorNotify* notify)
    : notify(notify),
      sessionManager(cm::ClientSessionManager::instance()),
      session(nullptr),
      mediaPort_(createMediaPort()),
      profile{},
      mediaIp{},
      mediaPortB(0),
      mediaPortA(0),
      udpSocket(platform::kInvalidSocket),
      probeSeq(0),
      contentType(0),
      fullscreen(false),
      sessionHolders_(std::make_shared<LEAVE_ME_ALONE::Holders>()) {
  CM_TRACE(4, "");
  if (mediaPort_ != nullptr)
    mediaPort_->init();
  else
    CM_TRACE(2, "the media library made no media port: no stream and no media operation");
  openDiscovery();
}

Conductor::~Conductor() {
  // A host that did not stop discovery must not leave a thread that uses this object.
  if (recvThread.joinable()) stopServerDetecting();
  if (recvThread.joinable()) recvThread.detach();  // deleted from onServerDetected itself
  cm::CallPtr ownCall;
  cm::ClientSession* ownSession = detachSession(ownCall);
  if (ownSession != nullptr && ownCall) ownSession->destroyCall(ownCall);
  giveBack(ownSession);
  // A session may be inside one of its callbacks into this object until the io thread has
  // deleted it.
  waitForSessionsGone();
}

// ---- Discovery ----

void Conductor::openDiscovery() {
  platform::SocketHandle socket = platform::udpOpen();
  if (socket == platform::kInvalidSocket) return;
  std::uint32_t port = discovery::kFirstLocalPort;
  int error = platform::udpBind(socket, static_cast<std::uint16_t>(port));
  while (platform::classifySocketError(error) == platform::SocketError::AddressInUse && port < 0xFFFF) {
    ++port;
    error = platform::udpBind(socket, static_cast<std::uint16_t>(port));
  }
  if (error != 0) {
    platform::socketClose(socket);
    return;
  }
  udpSocket.store(socket);
  boundPort_ = static_cast<std::uint16_t>(port);
  try {
    recvThread = std::thread(&Conductor::recvProc, this);
  } catch (const std::system_error&) {
    platform::socketClose(socket);
    udpSocket.store(platform::kInvalidSocket);
  }
}

int Conductor::sendProbe(std::uint32_t ip) {
  std::uint8_t probe[discovery::kProbeSize];
  discovery::encodeProbe(probe, probeSeq.load());
  // Under the lock the number cannot be closed, and reused by another socket, meanwhile.
  std::lock_guard<std::mutex> guard(discoveryLock_);
  return platform::udpSendTo(udpSocket.load(), probe, sizeof probe, ip, discovery::kBoxPort);
}

int Conductor::startServerDetecting() {
  probeSeq.fetch_add(1);
  std::vector<std::uint32_t> destinations;
  for (std::uint32_t local : platform::localIPv4Addresses()) destinations.push_back(local | 0xFF);
  destinations.push_back(0xFFFFFFFF);  // the limited broadcast, last
  for (std::uint32_t destination : destinations) {
    if (destination != 0xFFFFFFFF) {
      // The address's bytes in wire order read as one little-endian number.
      std::uint32_t reversed = (destination >> 24) | (destination >> 8 & 0xFF00) |
                               (destination << 8 & 0xFF0000) | (destination << 24);
      CM_TRACE(4, "%x", reversed);
    }
    int error = sendProbe(destination);
    if (error != 0 && destination == 0xFFFFFFFF &&
        platform::classifySocketError(error) == platform::SocketError::NetworkUnreachable) {
      // Without a default route (a direct cable, a phone's hotspot) this system has no way to
      // the limited broadcast; the subnet probes already went out and reach the box.
      CM_TRACE(2, "sendto ret:%d no route for 255.255.255.255, skipped", error);
      continue;
    }
    if (error != 0) {
      CM_TRACE(2, "sendto ret:%d", error);
      stopServerDetecting();
      return error;
    }
  }
  return 0;
}

int Conductor::probeServer(const ServerInfo* server) {
  if (server == nullptr) return cm::kNullOrMissing;
  // Text that is no address must not turn into the limited broadcast.
  std::uint32_t ip = 0;
  if (!platform::parseIPv4(server->ip, sizeof server->ip, ip)) return platform::invalidArgumentError();
  return sendProbe(ip);
}

int Conductor::stopServerDetecting() {
  CM_TRACE(4, "stopServerDetecting now");
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> guard(discoveryLock_);
    platform::SocketHandle socket = udpSocket.load();
    if (socket != platform::kInvalidSocket) platform::socketShutdown(socket);
  }
  if (!recvThread.joinable()) return -1;
  // Called from onServerDetected the thread cannot wait for itself: it ends on its own.
  if (recvThread.get_id() == std::this_thread::get_id()) return -1;
  recvThread.join();
  // A thread that ended before its loop left the socket open.
  std::lock_guard<std::mutex> guard(discoveryLock_);
  const platform::SocketHandle left = udpSocket.exchange(platform::kInvalidSocket);
  if (left != platform::kInvalidSocket) platform::socketClose(left);
  return 0;
}

void Conductor::recvProc() {
  CM_TRACE(4, "Conductor::recvProc running");
  std::uint8_t answer[discovery::kAnswerSize];
  platform::SocketHandle socket = udpSocket.load();
  // An ICMP port-unreachable for an earlier probe must not fail the receives. Where the
  // system would let it, the control that prevents it is switched off; on Linux an
  // unconnected UDP socket reports no such error, and nothing needs switching off.
  unsigned long status = 0;
  const int ignored = platform::udpIgnorePortUnreachable(socket, status);
  if (ignored != 0 && ignored != platform::kNotNeeded) {
    if (platform::classifySocketError(ignored) == platform::SocketError::WouldBlock)
      CM_TRACE(2, "WSAIoctl err ret:%d", ignored);
    else
      CM_TRACE(2, "WSAIoctl(SIO_UDP_CONNRESET) Error: %d\n", ignored);
    return;  // the socket stays open; stopServerDetecting closes it
  }
  if (ignored == 0) CM_TRACE(4, "WSAIoctl(SIO_UDP_CONNRESET) success status %d", static_cast<int>(status));
  for (;;) {
    platform::Datagram datagram{};
    int error = platform::udpReceive(socket, answer, sizeof answer, datagram);
    if (error == 0 && stopping_.load()) error = platform::shutdownError();
    if (error == 0 && datagram.length > sizeof answer) {
      CM_TRACE(2, "recvfrom SOCKET_ERROR return WSAEMSGSIZE");
      continue;
    }
    if (error != 0 && platform::classifySocketError(error) == platform::SocketError::Interrupted) continue;
    if (error != 0 && platform::classifySocketError(error) == platform::SocketError::ConnectionReset) {
      CM_TRACE(2, "recvfrom SOCKET_ERROR return WSAECONNRESET");
      platform::sleepMillis(1000);
      continue;
    }
    if (error != 0) {
      // After stopServerDetecting this is the thread's expected end, not a failure.
      const int level = stopping_.load() ? 4 : 2;
      CM_TRACE(level, "recvfrom SOCKET_ERROR return %d close SOCKET now", error);
      std::lock_guard<std::mutex> guard(discoveryLock_);
      udpSocket.store(platform::kInvalidSocket);
      platform::socketClose(socket);
      return;
    }
    ServerInfo server;
    if (!discovery::decodeAnswer(answer, datagram.length, probeSeq.load(), server)) continue;
    platform::formatIPv4(datagram.fromIp, server.ip);
    notify->onServerDetected(&server);
    CM_TRACE(5, "onServerDetected ip:%s,name %s mask:%u", server.ip, server.name, server.mask);
  }
}

// ---- Mirroring ----

cm::ClientSession* Conductor::detachSession(cm::CallPtr& detachedCall) {
  std::lock_guard<std::mutex> guard(stateLock_);
  cm::ClientSession* detached = session;
  session = nullptr;
  detachedCall.swap(call);
  return detached;
}

void Conductor::giveBack(cm::ClientSession* given) {
  if (given != nullptr) sessionManager->destroySession(given);
}

boost::shared_ptr<cm::IClientSessionUser> Conductor::sessionReference() {
  {
    std::lock_guard<std::mutex> guard(sessionHolders_->lock);
    ++sessionHolders_->count;
  }
  return boost::shared_ptr<cm::IClientSessionUser>(static_cast<cm::IClientSessionUser*>(this),
                                                   LEAVE_ME_ALONE{sessionHolders_});
}

void Conductor::waitForSessionsGone() {
  // The deletions run on the io thread: waiting there would wait for ever.
  if (sessionManager->isIoThread()) {
    CM_TRACE(2, "called on the io thread: the sessions given back cannot be waited for");
    return;
  }
  std::unique_lock<std::mutex> guard(sessionHolders_->lock);
  // Bounded, so that an io thread stuck in a host callback cannot hang the host for ever.
  if (!sessionHolders_->allGone.wait_for(guard, kAnswerLimit, [&] { return sessionHolders_->count == 0; }))
    CM_TRACE(2, "%d sessions given back are still not deleted", sessionHolders_->count);
}

bool Conductor::waitForAnswer(std::unique_lock<std::mutex>& lock, int& answer) {
  const bool arrived = answerArrived_.wait_for(lock, answerLimit_, [&] { return answered_; });
  awaiting_ = Awaiting::Nothing;
  awaitedCall_.reset();
  answer = arrived ? answer_ : cm::kConnectionClosed;
  return arrived;
}

bool Conductor::giveAnswer(Awaiting what, int value) {
  if (awaiting_ != what || answered_) return false;
  answer_ = value;
  answered_ = true;
  answerArrived_.notify_all();
  return true;
}

bool Conductor::haveMediaPort(const char* operation) const {
  if (mediaPort_ != nullptr) return true;
  CM_TRACE(2, "%s: no media port", operation);
  return false;
}

cm::CallPtr Conductor::currentCall() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return call;
}

int Conductor::connectServer(const char* ip, unsigned short port) { return connectServer(ip, port, ""); }

int Conductor::connectServer(const char* ip, unsigned short port, const char* pinCode) {
  // It waits for the io thread's callbacks: on the io thread it would only wait out its limit.
  assert(!sessionManager->isIoThread() && "connectServer on the io thread");
  if (ip == nullptr) return cm::kNullOrMissing;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    serverIp = ip;
  }
  cm::TransportAddr boxAddress{1, ipNumber(ip), port, 1};
  cm::TransportAddr localAddress{0, 0, 0, 0};
  bool wasStreaming = mediaPort_ != nullptr && mediaPort_->isRunning() != 0;
  if (wasStreaming) stopMirror();

  {
    cm::CallPtr oldCall;  // no call of an earlier session outlives the new login
    giveBack(detachSession(oldCall));
  }
  // A session on its way out may still be inside a callback; it must not be taken for the
  // new one.
  waitForSessionsGone();

  // The session holds the only reference: it counts the session out when it is deleted.
  cm::ClientSession* newSession =
      sessionManager->createSession(sessionReference(), this, &localAddress, &boxAddress);
  if (newSession == nullptr) return cm::kFailed;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    session = newSession;
    awaiting_ = Awaiting::Login;
    answered_ = false;
  }
  {
    std::string code = pinCode != nullptr ? pinCode : "";
    newSession->login("pc-client", code);
    cm::wipeText(code);
  }

  int answer;
  {
    std::unique_lock<std::mutex> guard(stateLock_);
    if (waitForAnswer(guard, answer)) {
      if (answer == 0) {
        // The session may have failed and been given back since the login was reported.
        if (session != nullptr) call = session->createCall(this);
        if (!call) return cm::kFailed;
      }
    }
  }
  if (answer == cm::kConnectionClosed) {
    // No answer in time: a connection that failed, given up so that it cannot answer late.
    CM_TRACE(2, "no login answer from %s:%u within %d ms", ip, port, static_cast<int>(answerLimit_.count()));
    cm::CallPtr none;
    giveBack(detachSession(none));
  }
  if (answer == 0 && wasStreaming) answer = startMirror();
  return answer;
}

int Conductor::startMirror() {
  CM_TRACE(4, "");
  assert(!sessionManager->isIoThread() && "startMirror on the io thread");
  if (!haveMediaPort("startMirror")) return cm::kFailed;
  cm::CallPtr current;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (session == nullptr || !call) return cm::kFailed;
    current = call;
    // Only the answer to this setup ends the wait.
    awaiting_ = Awaiting::Setup;
    awaitedCall_ = call;
    answered_ = false;
  }
  cm::_CallInfo callInfo;
  std::memset(&callInfo, 0, sizeof callInfo);
  cm::_MediaDesp desp = blankMediaDesp();
  desp.formatB.words[1] = contentType;
  cm::UserEquipmentInfo equipment;
  std::memset(&equipment, 0, sizeof equipment);
  cm::fillTextField(equipment.deviceName, platform::computerName(sizeof equipment.deviceName));
  cm::fillTextField(equipment.ipAddress, "127.0.0.1");
  cm::fillTextField(equipment.macAddress, "00-00-00-00-00-00");
  equipment.equipmentKind = 5;
  cm::fillTextField(equipment.versionText, "0.0.00000");
  cm::fillTextField(equipment.extraText, "0.0.0.0");
  current->setup(callInfo, desp, equipment);

  int answer;
  char destination[sizeof mediaIp];
  std::uint16_t portB, portA;
  {
    std::unique_lock<std::mutex> guard(stateLock_);
    const bool arrived = waitForAnswer(guard, answer);
    if (!arrived) CM_TRACE(2, "no setup answer within %d ms", static_cast<int>(answerLimit_.count()));
    std::memcpy(destination, mediaIp, sizeof destination);
    portB = mediaPortB;
    portA = mediaPortA;
  }
  if (answer == cm::kConnectionClosed) {
    // Given up as a failed connection, so that a late answer finds nobody.
    cm::CallPtr dropped;
    giveBack(detachSession(dropped));
  }
  if (answer != 0) return answer;
  mediaPort_->setDestination(destination, portB, portA);
  mediaPort_->setProfile(&profile);
  mediaPort_->start();
  return 0;
}

int Conductor::stopMirror() {
  if (mediaPort_ == nullptr || mediaPort_->isRunning() == 0) return 0;
  CM_TRACE(4, "");
  mediaPort_->stop();
  if (cm::CallPtr current = currentCall()) current->hangUp();
  return 0;
}

int Conductor::sendPresentation(std::uint32_t widthAndHeight) {
  cm::CallPtr current = currentCall();
  if (!current) return cm::kFailed;
  cm::_MediaDesp desp = blankMediaDesp();
  desp.formatB.words[1] = contentType;
  desp.formatB.words[cm::kFormatWidth] = widthAndHeight;
  desp.formatB.words[cm::kFormatHeight] = widthAndHeight;
  return current->update(desp);
}

int Conductor::requestFullscreen() {
  CM_TRACE(4, "");
  if (!currentCall()) return cm::kFailed;
  fullscreen = true;
  return sendPresentation(kFullscreenSize);
}

int Conductor::exitFullscreen() {
  CM_TRACE(4, "");
  if (!currentCall()) return cm::kFailed;
  fullscreen = false;
  return sendPresentation(0);
}

int Conductor::setMirrorMode(int mode) {
  CM_TRACE(4, "%d", mode);
  boost::property_tree::ptree tree;
  boost::property_tree::read_ini(kProfileFile, tree, std::locale());
  // Each value is stored as soon as it is read: a failing key leaves the earlier ones set.
  if (!profiles::readProfileSection(tree, mode, profile)) return cm::kFailed;
  if (mode == 1 || mode == 3) contentType = 0;
  if (mode == 2) contentType = 2;
  if (mediaPort_ != nullptr) mediaPort_->setProfile(&profile);
  if (!currentCall()) return 0;
  return sendPresentation(fullscreen ? kFullscreenSize : 0);
}

int Conductor::onDisplayChange() {
  CM_TRACE(4, "onDisplayChange");
  if (!haveMediaPort("onDisplayChange")) return cm::kFailed;
  mediaPort_->onDisplayChange(&profile);
  return 0;
}

int Conductor::screenCount() {
  if (!haveMediaPort("screenCount")) return cm::kFailed;
  int count = mediaPort_->screenCount();
  CM_TRACE(4, "%d", count);
  return count;
}

int Conductor::setScreen(int index) {
  if (!haveMediaPort("setScreen")) return cm::kFailed;
  int answer = mediaPort_->setScreen(index);
  CM_TRACE(4, "%d", index);
  return answer;
}

int Conductor::mediaItemCount() { return haveMediaPort("mediaItemCount") ? mediaPort_->itemCount() : cm::kFailed; }
int Conductor::mediaItemName(int index, char* name) {
  return haveMediaPort("mediaItemName") ? mediaPort_->itemName(index, name) : cm::kFailed;
}
int Conductor::setMediaItem(int value) { return haveMediaPort("setMediaItem") ? mediaPort_->setItem(value) : cm::kFailed; }
MediaPortIntf* Conductor::mediaPort() { return mediaPort_; }

// ---- Session callbacks, on the io thread ----

void Conductor::onLogin(std::uint32_t, std::uint32_t, const int& loginResult) {
  CM_TRACE(4, "result = %d", loginResult);
  std::lock_guard<std::mutex> guard(stateLock_);
  if (!giveAnswer(Awaiting::Login, loginResult)) CM_TRACE(3, "no login waits for this answer: dropped");
}

void Conductor::onError(const int& reason) {
  CM_TRACE(4, "reason = %d", reason);
  // The call refers to its session by address: it must not outlive it.
  cm::CallPtr orphan;
  giveBack(detachSession(orphan));
  // A session that fails without closing (a malformed message) leaves no call onCallEnd
  // would have reported: the host learns here that its stream lost its call.
  const bool tellHost = orphan && mediaPort_ != nullptr && mediaPort_->isRunning() != 0;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Whatever waits (a login or a setup) gets the reason.
    if (awaiting_ != Awaiting::Nothing) giveAnswer(awaiting_, reason);
  }
  if (tellHost) notify->onMirrorEnd(reason);
}

// ---- Call callbacks, on the io thread ----

void Conductor::onCallIn(cm::CallPtr, const void*, const void*) { CM_TRACE(4, ""); }

void Conductor::onConnectCall(cm::CallPtr, const void*) { CM_TRACE(4, ""); }

void Conductor::onCallAccepted(cm::CallPtr acceptedCall, const cm::_MediaDesp* mediaDesp) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (awaiting_ != Awaiting::Setup || acceptedCall != awaitedCall_) {
      CM_TRACE(3, "no setup of this call waits for the answer: dropped");
      return;
    }
    std::snprintf(mediaIp, sizeof mediaIp, "%s", serverIp.c_str());
    const cm::MediaPorts ports = cm::mediaPortsOf(*mediaDesp);
    mediaPortB = ports.portB;
    mediaPortA = ports.portA;
  }
  CM_TRACE(4, "ip = %s, port = %d", mediaIp, mediaPortB);
  cm::_MediaDesp desp = blankMediaDesp();
  std::uint32_t* words = desp.formatB.words;
  words[0] = 12;
  words[2] = 96;
  words[3] = profile.width;
  words[4] = profile.height;
  words[5] = profile.framerate;
  words[6] = profile.maxbitrate;
  if (cm::CallPtr current = currentCall(); current == acceptedCall) current->connect(desp);
  std::lock_guard<std::mutex> guard(stateLock_);
  giveAnswer(Awaiting::Setup, 0);
}

void Conductor::onCallRejected(cm::CallPtr rejectedCall, const int* reason) {
  CM_TRACE(4, "reason = %d", *reason);
  const int refusal = *reason;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (awaiting_ != Awaiting::Setup || rejectedCall != awaitedCall_) {
      CM_TRACE(3, "no setup of this call waits for the answer: dropped");
      return;
    }
    giveAnswer(Awaiting::Setup, refusal);
  }
  // The woken host may go on to delete this object; it then waits until the session that
  // runs this callback is deleted, which cannot happen before this returns.
  notify->onMirrorEnd(refusal);
}

void Conductor::onCallEnd(cm::CallPtr endedCall, const int* reason) {
  CM_TRACE(4, "reason = %d", *reason);
  if (*reason < 0) {
    cm::ClientSession* current;
    cm::CallPtr ended;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      current = session;
      if (current != nullptr && call == endedCall) ended.swap(call);
    }
    if (current != nullptr && ended) current->destroyCall(ended);
  }
  notify->onMirrorEnd(*reason);
}

void Conductor::onCallUpdate(cm::CallPtr, const cm::_MediaDesp* mediaDesp) {
  std::int32_t width = static_cast<std::int32_t>(mediaDesp->formatB.words[cm::kFormatWidth]);
  CM_TRACE(4, "width = %d", width);
  fullscreen = width != 0;
  notify->onFullscreenChange(fullscreen);
}

void Conductor::onRequestIFrame(cm::CallPtr) {
  if (mediaPort_ != nullptr) mediaPort_->requestKeyFrame();
  CM_TRACE(4, "");
}
