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

// Implemented by the host; never deleted by the library. Each callback runs on one of the
// library's threads and must return soon; connectServer and startMirror called from inside
// one cannot get their answer (it comes on that same thread) and end only with -6 after
// their 10-second limit. Post the news to a thread of the host's own instead.
class ConductorNotify {
 public:
  // Discovery receive thread: one valid answer to a probe of the current pass, once per
  // answer that arrives (a box that answers twice is reported twice). The record lives only
  // during the call: copy what is kept.
  virtual void onServerDetected(const ServerInfo* server) = 0;
  // Io thread: the box refused the call setup (its result code, above 0; startMirror returns
  // the same code), the box ended the call (2: it hung up; the media keeps running until
  // stopMirror), or the session failed (a negative code, such as -6 for a lost connection;
  // the call and session are gone and startMirror returns -1 until the next connectServer).
  virtual void onMirrorEnd(const int& reason) = 0;
  // Io thread: the box switched full screen on (true) or off.
  virtual void onFullscreenChange(bool fullscreen) = 0;

 protected:
  ~ConductorNotify() = default;
};

// The control library's object. Every operation is called from the host's threads, one call
// at a time (the object has no lock of its own); none is called from a ConductorNotify
// callback. Results: 0 for success; negative codes for failures (-1 no session or call or an
// unknown mode, -2 a null argument or no connection, -6 the connection failed or closed, -9
// a login refused with a text, -11 an undecodable answer, -13 a message for an unknown call);
// a positive result is the box's own refusal code. No operation throws, except setMirrorMode.
class ConductorIntf {
 public:
  // Deletes the object; the host calls stopServerDetecting (and stopMirror while streaming)
  // first. Waits until the session given back has been deleted on the io thread, so no
  // callback reaches the host after it returns.
  virtual ~ConductorIntf() = default;
  // Starts a discovery pass: a probe to each local /24 broadcast address, then to
  // 255.255.255.255 (skipped, and traced, where the network has no route for it). Answers
  // arrive as onServerDetected on the discovery receive thread. 0, or the socket error number
  // of a send that failed, after which discovery is stopped for good.
  virtual int startServerDetecting() = 0;
  // Shuts the discovery socket and waits for the receive thread to end; no onServerDetected
  // follows. 0, or -1 when there was no thread to wait for (a second call, or a call from
  // inside onServerDetected, whose thread then ends by itself). Discovery cannot be restarted.
  virtual int stopServerDetecting() = 0;
  // Sends one probe of the current pass to server->ip (the port is not used); the answer
  // comes as onServerDetected. 0, -2 for a null server, or the socket error number (EINVAL
  // for text that is no IPv4 address).
  virtual int probeServer(const ServerInfo* server) = 0;
  // Logs in to the box at ip:port with the access code and prepares a call. Blocks until the
  // box answers or the connection fails: 3 seconds at most for a box that does not take the
  // connection, 10 seconds for one that takes it and does not answer (then -6, and the
  // session is given up).
  // A stream that runs is stopped first and, after a good login, started again (the result
  // is then startMirror's). 0; the box's refusal code (above 0) or -9 for a refused code; -6
  // when the box could not be reached; -1 when no call could be prepared; another session
  // error that came instead.
  virtual int connectServer(const char* ip, unsigned short port, const char* pinCode) = 0;
  // The same with an empty access code.
  virtual int connectServer(const char* ip, unsigned short port) = 0;
  // Reads LumoClient.ini from the working directory (again at every call) and applies the
  // profile of mode 1 (Screensharing), 2 (RealtimeVideo), 3 (Performance) or 0 (General) to
  // the media port; with a call, the box is told the content type. 0; -1 for another mode
  // (only once the file has been read); with a call, the result of telling the box. The values
  // are taken as the file holds them, unchecked (an unknown preset name counts as "fast").
  // Throws the INI reader's errors, which a host must catch or it ends:
  // boost::property_tree::ini_parser_error when the file cannot be opened or does not parse,
  // boost::property_tree::ptree_bad_path for a missing key, ptree_bad_data for a value that
  // is not a number (all derive from boost::property_tree::ptree_error). Profile fields read
  // before the failing key keep their new values.
  virtual int setMirrorMode(int mode) = 0;
  // Tells the media port that the display changed, with the current profile. 0.
  virtual int onDisplayChange() = 0;
  // The media port's screen count, unchanged.
  virtual int screenCount() = 0;
  // Selects the screen to capture; the media port's result.
  virtual int setScreen(int index) = 0;
  // The media port's itemCount, itemName and setItem, passed through with their results.
  virtual int mediaItemCount() = 0;
  virtual int mediaItemName(int index, char* name) = 0;
  virtual int setMediaItem(int value) = 0;
  // Sets up the call with the box and, once the box accepts, starts the media port towards
  // it. Blocks until the box answers this setup, at most 10 seconds (then -6, and the session
  // is given up: the next startMirror needs a new connectServer). Only the answer to this
  // setup counts. 0; -1 without a session and call (before connectServer, after a lost
  // connection) or without a media port; the box's refusal code (above 0, also reported as
  // onMirrorEnd on the io thread); a session error such as -6 or -13. On a failure the media
  // port is not touched.
  virtual int startMirror() = 0;
  // Stops the media port and hangs up the call. Returns at once, sending nothing, when the
  // media port does not run. 0.
  virtual int stopMirror() = 0;
  // Asks the box to show the stream full screen, or to leave it; the box's answer may follow
  // as onFullscreenChange. 0, -1 without a call, or the send's result.
  virtual int requestFullscreen() = 0;
  virtual int exitFullscreen() = 0;
  // The media library's object, the same pointer for the object's whole life (never null,
  // never to be deleted); for the host's own use, such as getMediaStatistics.
  virtual MediaPortIntf* mediaPort() = 0;
};

// The library's only export. Configures tracing from log.properties in the working directory
// (without it only failures reach standard error), hands the trace function to the media
// library and returns a new object, whose discovery receive thread already runs. The caller
// owns the result and deletes it through its virtual destructor, after stopServerDetecting
// and stopMirror. Never null.
CONDUCTOR_API ConductorIntf* createConductor(ConductorNotify* notify);
