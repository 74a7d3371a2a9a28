#pragma once
// One screen-cast session with the desktop portal (org.freedesktop.portal.ScreenCast) over
// D-Bus: CreateSession, SelectSources (monitors, pointer embedded, kept until revoked),
// Start, OpenPipeWireRemote, and Close.
//
// Written on GDBus rather than libportal: GDBus comes with GLib, which the desktop already
// has, while libportal would add a library for the same four calls; and GDBus lets every
// call and every wait for the portal's answer carry its own time limit and be abandoned
// from another thread, which a blocking helper library does not offer.
//
// One thread drives a session (open, openPipeWireRemote, close); abort may come from any
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CaptureFailure.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GVariant GVariant;

namespace media {

// One stream the portal granted: a PipeWire node showing one monitor.
struct PortalStream {
  std::uint32_t nodeId = 0;
  int width = 0;   // the monitor's size in the compositor's layout; 0 when not told
  int height = 0;
  int x = 0;
  int y = 0;
};

class PortalSession {
 public:
  struct Limits {
    std::chrono::milliseconds call{5000};      // one D-Bus call and its answer
    std::chrono::milliseconds choice{120000};  // Start: the person picks a screen
  };

  explicit PortalSession(Limits limits);
  PortalSession() : PortalSession(Limits()) {}
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // Connects to the session bus and asks for a cast of monitors. `restoreToken` is the token
  // of an earlier cast ("" for none): the portal then skips its chooser. Blocks until the
  // portal answered Start, failed, or a limit passed. 0, or a negative CaptureFailure code;
  // failureText() then says what happened.
  int open(const std::string& restoreToken);
  // The PipeWire connection for the granted streams: a file descriptor the caller owns, or
  // -1 (failureText() says why).
  int openPipeWireRemote();
  // Closes the portal's session (the desktop stops showing that the screen is shared) and
  // the bus connection. Safe to call more than once.
  void close();
  // Makes a pending open return CaptureFailure::aborted soon. Any thread.
  void abort();

  const std::vector<PortalStream>& streams() const { return streams_; }
  // The token for the next cast, "" if the portal gave none.
  const std::string& restoreToken() const { return newToken_; }
  CaptureFailure failure() const { return failure_; }
  const std::string& failureText() const { return failureText_; }

 private:
  int fail(CaptureFailure failure, std::string text);
  int connectBus();
  int readProperties();
  // Calls a portal method that answers through a Request object and waits for its Response.
  // `results` receives the answer's dictionary (caller unrefs).
  int request(const char* method, GVariant* parameters, const std::string& token,
              std::chrono::milliseconds limit, GVariant** results);
  // Runs this session's main context until `done` or `gone` is set, abort() or the limit.
  bool waitUntil(const std::atomic<bool>& done, const std::atomic<bool>& gone, std::chrono::milliseconds limit);
  std::string nextToken();

  const Limits limits_;
  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string senderPath_;  // the unique name as it appears in request paths
  std::string sessionHandle_;
  std::uint32_t cursorModes_ = 0;
  std::uint32_t version_ = 0;
  unsigned tokenCounter_ = 0;
  std::atomic<bool> aborted_{false};
  std::vector<PortalStream> streams_;
  std::string newToken_;
  CaptureFailure failure_ = CaptureFailure::none;
  std::string failureText_;
};

}  // namespace media
