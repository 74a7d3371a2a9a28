#include "Conductor.h"

#include <algorithm>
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
      result(0),
      udpSocket(platform::kInvalidSocket),
      probeSeq(0),
      contentType(0),
      fullscreen(false) {
  CM_TRACE(4, "");
  if (mediaPort_ != nullptr) mediaPort_->init();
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
  // The session calls back into this object until the io thread has deleted it.
  waitForRetiredSessions();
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
  return 0;
}

void Conductor::recvProc() {
  CM_TRACE(4, "Conductor::recvProc running");
  // An ICMP port-unreachable does not fail a receive on an unconnected UDP socket here, so
  // nothing needs switching off.
  std::uint8_t answer[discovery::kAnswerSize];
  platform::SocketHandle socket = udpSocket.load();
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
  if (given == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    retiring_.push_back(sessionLife_);
    sessionLife_.reset();
  }
  sessionManager->destroySession(given);
}

void Conductor::waitForRetiredSessions() {
  // The deletion is usually one io-thread wake-up away, so look often at first. Bounded
  // (about 5 s), so that a host that calls from the io thread, where the deletions cannot run
  // meanwhile, is not stuck for ever.
  for (int look = 0; look < 5200; ++look) {
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      retiring_.erase(std::remove_if(retiring_.begin(), retiring_.end(),
                                     [](const boost::weak_ptr<cm::IClientSessionUser>& life) { return life.expired(); }),
                      retiring_.end());
      if (retiring_.empty()) return;
    }
    if (look < 200) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      platform::sleepMillis(1);
    }
  }
}

cm::CallPtr Conductor::currentCall() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return call;
}

int Conductor::connectServer(const char* ip, unsigned short port) { return connectServer(ip, port, ""); }

int Conductor::connectServer(const char* ip, unsigned short port, const char* pinCode) {
  if (ip == nullptr) return cm::kNullOrMissing;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    serverIp = ip;
  }
  cm::TransportAddr boxAddress{1, ipNumber(ip), port, 1};
  cm::TransportAddr localAddress{0, 0, 0, 0};
  boost::shared_ptr<cm::IClientSessionUser> self(static_cast<cm::IClientSessionUser*>(this),
                                                 LEAVE_ME_ALONE());
  bool wasStreaming = mediaPort_->isRunning() != 0;
  if (wasStreaming) stopMirror();

  {
    cm::CallPtr oldCall;  // no call of an earlier session outlives the new login
    giveBack(detachSession(oldCall));
  }
  // A session on its way out may still report (its box closing, say); it must not be
  // taken for the new one.
  waitForRetiredSessions();

  cm::ClientSession* newSession =
      sessionManager->createSession(self, this, &localAddress, &boxAddress);
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    session = newSession;
    sessionLife_ = self;
  }
  event.reset();
  if (newSession == nullptr) return cm::kFailed;
  newSession->login("pc-client", pinCode != nullptr ? pinCode : "");
  event.wait();

  if (result == 0) {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The session may have failed and been given back since the login was reported.
    if (session != nullptr) call = session->createCall(this);
    if (!call) return cm::kFailed;
  }
  event.reset();
  if (result == 0 && wasStreaming) result = startMirror();
  return result;
}

int Conductor::startMirror() {
  CM_TRACE(4, "");
  cm::CallPtr current;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (session == nullptr || !call) return cm::kFailed;
    current = call;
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

  event.wait();
  int answer = result;
  event.reset();
  if (answer != 0) return answer;
  mediaPort_->setDestination(mediaIp, mediaPortB, mediaPortA);
  mediaPort_->setProfile(&profile);
  mediaPort_->start();
  return 0;
}

int Conductor::stopMirror() {
  if (mediaPort_->isRunning() == 0) return 0;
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
  mediaPort_->setProfile(&profile);
  if (!currentCall()) return 0;
  return sendPresentation(fullscreen ? kFullscreenSize : 0);
}

int Conductor::onDisplayChange() {
  CM_TRACE(4, "onDisplayChange");
  mediaPort_->onDisplayChange(&profile);
  return 0;
}

int Conductor::screenCount() {
  int count = mediaPort_->screenCount();
  CM_TRACE(4, "%d", count);
  return count;
}

int Conductor::setScreen(int index) {
  int answer = mediaPort_->setScreen(index);
  CM_TRACE(4, "%d", index);
  return answer;
}

int Conductor::mediaItemCount() { return mediaPort_->itemCount(); }
int Conductor::mediaItemName(int index, char* name) { return mediaPort_->itemName(index, name); }
int Conductor::setMediaItem(int value) { return mediaPort_->setItem(value); }
MediaPortIntf* Conductor::mediaPort() { return mediaPort_; }

// ---- Session callbacks, on the io thread ----

void Conductor::onLogin(std::uint32_t, std::uint32_t, const int& loginResult) {
  CM_TRACE(4, "result = %d", loginResult);
  result = loginResult;
  event.signal();
}

void Conductor::onError(const int& reason) {
  CM_TRACE(4, "reason = %d", reason);
  // The call refers to its session by address: it must not outlive it.
  cm::CallPtr orphan;
  giveBack(detachSession(orphan));
  // A session that fails without closing (a malformed message) leaves no call onCallEnd
  // would have reported: the host learns here that its stream lost its call.
  const bool tellHost = orphan && mediaPort_->isRunning() != 0;
  ConductorNotify* host = notify;
  result = reason;
  event.signal();
  if (tellHost) host->onMirrorEnd(reason);
}

// ---- Call callbacks, on the io thread ----

void Conductor::onCallIn(cm::CallPtr, const void*, const void*) { CM_TRACE(4, ""); }

void Conductor::onConnectCall(cm::CallPtr, const void*) { CM_TRACE(4, ""); }

void Conductor::onCallAccepted(cm::CallPtr acceptedCall, const cm::_MediaDesp* mediaDesp) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    std::snprintf(mediaIp, sizeof mediaIp, "%s", serverIp.c_str());
  }
  mediaPortB = static_cast<std::uint16_t>(mediaDesp->addressB.port & 0xFFFF);
  mediaPortA = static_cast<std::uint16_t>(mediaDesp->addressA.port & 0xFFFF);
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
  result = 0;
  event.signal();
}

void Conductor::onCallRejected(cm::CallPtr, const int* reason) {
  CM_TRACE(4, "reason = %d", *reason);
  // The woken host may go on to delete this object.
  ConductorNotify* host = notify;
  const int refusal = *reason;
  result = refusal;
  event.signal();
  host->onMirrorEnd(refusal);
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
  mediaPort_->requestKeyFrame();
  CM_TRACE(4, "");
}
