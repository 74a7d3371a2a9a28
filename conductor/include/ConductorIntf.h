#pragma once
// The control library's interface: the host creates a Conductor with createConductor, drives
// it through ConductorIntf and hears back through its ConductorNotify.
#include <cstdint>

#include "StreamProfile.h"

// Exported by the library that defines it: by visibility here, by its .def file on Windows.
#ifdef _WIN32
#define CONDUCTOR_API
#else
#define CONDUCTOR_API __attribute__((visibility("default")))
#endif

class MediaPortIntf;

// One box that answered discovery.
struct ServerInfo {
  char ident[64];        // the box's own text; not interpreted
  char ip[16];           // dotted IPv4 of the sender
  std::uint16_t port;    // TCP port of the box's session service, host order
  char name[38];         // display name
  std::uint32_t version;
  std::uint32_t mask;    // not interpreted
};

// Implemented by the host; never deleted by the library.
class ConductorNotify {
 public:
  // Discovery receive thread; the record lives only during the call.
  virtual void onServerDetected(const ServerInfo* server) = 0;
  // Io thread: the box refused the call setup or the call ended (2: the box hung up).
  virtual void onMirrorEnd(const int& reason) = 0;
  // Io thread: the box switched full screen on (true) or off.
  virtual void onFullscreenChange(bool fullscreen) = 0;

 protected:
  ~ConductorNotify() = default;
};

// Every operation is called from the host's threads, one call at a time. connectServer and
// startMirror block until the box answers and must never be called on the io thread, that
// is from inside onMirrorEnd or onFullscreenChange.
class ConductorIntf {
 public:
  virtual ~ConductorIntf() = default;
  virtual int startServerDetecting() = 0;
  virtual int stopServerDetecting() = 0;
  virtual int probeServer(const ServerInfo* server) = 0;
  virtual int connectServer(const char* ip, unsigned short port, const char* pinCode) = 0;
  virtual int connectServer(const char* ip, unsigned short port) = 0;
  virtual int setMirrorMode(int mode) = 0;
  virtual int onDisplayChange() = 0;
  virtual int screenCount() = 0;
  virtual int setScreen(int index) = 0;
  virtual int mediaItemCount() = 0;
  virtual int mediaItemName(int index, char* name) = 0;
  virtual int setMediaItem(int value) = 0;
  virtual int startMirror() = 0;
  virtual int stopMirror() = 0;
  virtual int requestFullscreen() = 0;
  virtual int exitFullscreen() = 0;
  virtual MediaPortIntf* mediaPort() = 0;
};

// The library's only export. The caller owns the result and deletes it through its
// virtual destructor, after stopServerDetecting and stopMirror.
CONDUCTOR_API ConductorIntf* createConductor(ConductorNotify* notify);
