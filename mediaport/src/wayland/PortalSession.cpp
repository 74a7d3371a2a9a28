/*
 * Gets permission to capture monitors from the desktop portal over D-Bus and returns a PipeWire
 * descriptor for them. open() connects to the session bus, reads what the portal can do, then runs
 * CreateSession, SelectSources and Start, each through request(), which pairs a method call with
 * its later Response signal. After that openPipeWireRemote() can fetch the descriptor, and close()
 * ends session and connection. Signals are delivered on a private main context that runs only
 * while waitUntil() iterates it on the opening thread; abort() breaks that wait. Failures pass
 * through fail(), which keeps kind and text.
 */
#include "PortalSession.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>

namespace media {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// ScreenCast values.
constexpr std::uint32_t kSourceMonitor = 1;
// The cursor values serve twice: as bits to test in the portal's AvailableCursorModes and as the
// single mode sent back.
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Request.Response codes.
constexpr std::uint32_t kResponseCancelled = 1;

int msCount(std::chrono::milliseconds ms) { return static_cast<int>(ms.count()); }

// Errors that mean "nobody here offers the portal", as opposed to a portal that failed.
bool meansNoPortal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// A call left without a reply because the portal went off the bus while it was pending (it
// quit or crashed while the person chose), rather than a portal that answered with a failure.
bool quitDuringCall(GDBusConnection* bus, const GError* error, int timeoutMs) {
  // A missing reply alone does not tell a dead portal from a silent one, so the bus is asked
  // whether the portal's name still has an owner.
  if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) return false;
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
  // If the bus gives no answer either, the error is left to the ordinary classification in
  // request().
  if (owned == nullptr) return false;
  gboolean hasOwner = TRUE;
  g_variant_get(owned, "(b)", &hasOwner);
  g_variant_unref(owned);
  return !hasOwner;
}

// What the Response signal delivered; lives on the waiting thread's stack.
struct Answer {
  // The flags end waitUntil(). results holds a reference of its own, which request() either hands
  // to its caller or releases.
  std::atomic<bool> arrived{false};
  std::atomic<bool> portalGone{false};
  std::uint32_t response = 0;
  GVariant* results = nullptr;
};

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer data) {
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
  // An empty new owner means that the name was given up; a change to another owner does not count
  // as gone.
  if (newOwner == nullptr || newOwner[0] == '\0') static_cast<Answer*>(data)->portalGone.store(true);
}

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // A second Response would overwrite results and leak the first reference.
  if (answer->arrived.load()) return;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &answer->results);
  // Set last, so whoever sees arrived also finds response and results filled in.
  answer->arrived.store(true);
}

// Only reads the error; the caller still has to clear it.
std::string errorText(const char* what, GError* error) {
  std::string text = what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
  }
  return text;
}

}  // namespace

// With a context of its own, the session's signals never run on some other main loop of the
// process.
PortalSession::PortalSession(Limits limits) : limits_(limits), context_(g_main_context_new()) {}

// close() still iterates the context, so the context is released after it.
PortalSession::~PortalSession() {
  close();
  g_main_context_unref(context_);
}

// Returns the negative code, so a caller can record a failure and return it in one statement;
// refused, for example, gives -2.
int PortalSession::fail(CaptureFailure failure, std::string text) {
  failure_ = failure;
  failureText_ = std::move(text);
  return code(failure);
}

// Process id and counter keep tokens distinct: in process 4321 with the counter at 0, the first
// ends in 4321_1 and the next in 4321_2. Each request needs a fresh one, since the token becomes
// part of its object path.
std::string PortalSession::nextToken() {
  char token[48];
  std::snprintf(token, sizeof token, "lumo%d_%u", static_cast<int>(getpid()), ++tokenCounter_);
  return token;
}

int PortalSession::connectBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    int r = fail(CaptureFailure::noPortal, errorText("no session bus", error));
    g_clear_error(&error);
    return r;
  }
  // A connection of our own: the portal ends the session when it closes, and nothing else
  // in the process shares its signal dispatch.
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus_ == nullptr) {
    int r = fail(CaptureFailure::noPortal, errorText("cannot connect to the session bus", error));
    g_clear_error(&error);
    return r;
  }
  // With exit-on-close on, GDBus would end the whole process when the bus went away.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  // Request paths carry the unique name without its colon and with dots as underscores.
  std::string unique = g_dbus_connection_get_unique_name(bus_);
  senderPath_.clear();
  // For example, the unique name :1.42 becomes 1_42.
  for (char c : unique.substr(1)) senderPath_ += (c == '.') ? '_' : c;
  return 0;
}

// Decides whether the portal is usable before any session is made, and keeps version_ and
// cursorModes_ for the options that open() builds later.
int PortalSession::readProperties() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", kScreenCast), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
      msCount(limits_.call), nullptr, &error);
  if (reply == nullptr) {
    // Whatever keeps the properties from being read, there is no portal to work with.
    const CaptureFailure kind = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? CaptureFailure::timedOut
                                                                                       : CaptureFailure::noPortal;
    int r = fail(kind, errorText("the desktop offers no screen-cast portal", error));
    g_clear_error(&error);
    return r;
  }
  GVariant* properties = g_variant_get_child_value(reply, 0);
  std::uint32_t sourceTypes = 0;
  // The version doubles as the sign that the interface exists: a reply without it counts as no
  // portal. A missing source type list leaves 0, which ends as refused.
  bool haveVersion = g_variant_lookup(properties, "version", "u", &version_);
  g_variant_lookup(properties, "AvailableSourceTypes", "u", &sourceTypes);
  g_variant_lookup(properties, "AvailableCursorModes", "u", &cursorModes_);
  g_variant_unref(properties);
  g_variant_unref(reply);
  if (!haveVersion) return fail(CaptureFailure::noPortal, "the desktop offers no screen-cast portal");
  if ((sourceTypes & kSourceMonitor) == 0)
    return fail(CaptureFailure::refused, "the desktop's screen-cast portal cannot share monitors");
  return 0;
}

// Runs the private context until done, gone, an abort or the limit. The result is done itself, so
// an answer that arrives together with the deadline or the portal's exit still counts.
bool PortalSession::waitUntil(const std::atomic<bool>& done, const std::atomic<bool>& gone,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A timeout source wakes the loop at the deadline; abort() wakes it too.
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  // The callback does nothing but remove the timer; its firing makes the blocking iteration return
  // so that the loop can compare the clock.
  g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timer, context_);
  while (!done.load() && !gone.load() && !aborted_.load() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(context_, TRUE);
  // The source is destroyed here for waits that end before it fires; the unref drops the reference
  // from its creation.
  g_source_destroy(timer);
  g_source_unref(timer);
  return done.load();
}

// Makes one portal call and waits for its Response. The call itself is bounded by limits_.call and
// the wait by limit, so a slow step can take the sum of both. Returns 0 with *results owned by the
// caller, or a negative code with *results null.
int PortalSession::request(const char* method, GVariant* parameters, const std::string& token,
                           std::chrono::milliseconds limit, GVariant** results) {
  *results = nullptr;
  // The parameters arrive as a floating reference; sinking it gives this function one of its own,
  // which it drops after the call.
  g_variant_ref_sink(parameters);
  // The path can be worked out in advance from the sender and the token: sender 1_42 and token T
  // give a path ending in request/1_42/T.
  const std::string requestPath = "/org/freedesktop/portal/desktop/request/" + senderPath_ + "/" + token;
  Answer answer;
  // Subscribe before calling: the portal may answer before the call returns.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kRequest, "Response", requestPath.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);
  // A portal that quits while the person chooses never answers: stop waiting when it goes.
  guint ownerWatch = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kPortalName, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, &answer, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, kScreenCast, method,
                                                parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                msCount(limits_.call), nullptr, &error);
  g_variant_unref(parameters);
  int result = 0;
  // This check comes first because the missing reply is not among the errors of meansNoPortal()
  // and would otherwise be reported as refused.
  if (reply == nullptr && quitDuringCall(bus_, error, msCount(limits_.call))) {
    result = fail(CaptureFailure::noPortal, std::string("the screen-cast portal quit during ") + method);
    g_clear_error(&error);
  } else if (reply == nullptr) {
    CaptureFailure kind = meansNoPortal(error)                                          ? CaptureFailure::noPortal
                          : g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? CaptureFailure::timedOut
                                                                                     : CaptureFailure::refused;
    result = fail(kind, errorText((std::string("the screen-cast portal failed ") + method).c_str(), error));
    g_clear_error(&error);
  } else {
    // The returned request handle is not needed, as the subscription already uses the path built
    // above.
    g_variant_unref(reply);
    if (!waitUntil(answer.arrived, answer.portalGone, limit)) {
      // Several causes may hold at once; an abort wins over a vanished portal, and a timeout is
      // what remains when neither happened.
      result = aborted_.load()             ? fail(CaptureFailure::aborted, "screen cast stopped while starting")
               : answer.portalGone.load() ? fail(CaptureFailure::noPortal,
                                                  std::string("the screen-cast portal quit during ") + method)
                                          : fail(CaptureFailure::timedOut,
                                                 std::string("the screen-cast portal did not answer ") + method);
      // Tell the portal to drop the pending request (the chooser goes away).
      g_dbus_connection_call(bus_, kPortalName, requestPath.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, msCount(limits_.call), nullptr, nullptr, nullptr);
    } else if (answer.response == kResponseCancelled) {
      result = fail(CaptureFailure::cancelled, "the screen choice was cancelled");
    } else if (answer.response != 0) {
      result = fail(CaptureFailure::refused,
                    std::string("the desktop refused the screen cast (") + method + " answered " +
                        std::to_string(answer.response) + ")");
    }
  }
  // Both subscriptions hold a pointer to answer on this stack frame, so they have to go before the
  // function returns.
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  g_dbus_connection_signal_unsubscribe(bus_, ownerWatch);
  // A refusal or cancellation may carry results too; those are released here, since callers unref
  // only after a 0.
  if (result == 0)
    *results = answer.results;
  else if (answer.results != nullptr)
    g_variant_unref(answer.results);
  return result;
}

// Starts from scratch, closing an earlier session first. Each step runs only while r is 0, so the
// first failure skips the rest and its code is returned. A session or connection made before the
// failure stays until close(), which the next open() and the destructor call.
int PortalSession::open(const std::string& restoreToken) {
  close();
  failure_ = CaptureFailure::none;
  failureText_.clear();
  streams_.clear();
  newToken_.clear();
  // Nothing in open() clears aborted_, so an abort() made before this call also stops it.
  if (aborted_.load()) return fail(CaptureFailure::aborted, "screen cast stopped while starting");
  // GDBus delivers a signal to the context that was the thread's default when it was subscribed,
  // so request() depends on this push. There is no return before the matching pop, which keeps the
  // thread's context stack balanced.
  g_main_context_push_thread_default(context_);
  int r = connectBus();
  if (r == 0) r = readProperties();

  GVariant* results = nullptr;
  if (r == 0) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = nextToken();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The session gets a token of its own; the other one names the request and must match the path
    // that request() listens on.
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(nextToken().c_str()));
    r = request("CreateSession", g_variant_new("(a{sv})", &options), token, limits_.call, &results);
    if (r == 0) {
      // The handle points into results, so it is copied to sessionHandle_ before results is
      // released.
      const gchar* handle = nullptr;
      if (g_variant_lookup(results, "session_handle", "&s", &handle))
        sessionHandle_ = handle;
      else
        r = fail(CaptureFailure::protocol, "the screen-cast portal gave no session");
      g_variant_unref(results);
    }
  }
  if (r == 0) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = nextToken();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    // The cursor drawn into the picture is preferred: a mask of 3 or 2 picks embedded, 1 picks
    // hidden, and with neither bit the option is left out and the portal's default applies.
    if ((cursorModes_ & kCursorEmbedded) != 0)
      g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorEmbedded));
    else if ((cursorModes_ & kCursorHidden) != 0)
      g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorHidden));
    // The persistence options came with version 4 of the interface, so an older portal is not sent
    // them.
    if (version_ >= 4) {
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (!restoreToken.empty())
        g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken.c_str()));
    }
    r = request("SelectSources", g_variant_new("(oa{sv})", sessionHandle_.c_str(), &options), token,
                limits_.call, &results);
    if (r == 0) g_variant_unref(results);
  }
  if (r == 0) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = nextToken();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // Start waits with limits_.choice instead of limits_.call, because a person may be picking
    // screens in the meantime.
    r = request("Start", g_variant_new("(osa{sv})", sessionHandle_.c_str(), "", &options), token,
                limits_.choice, &results);
    if (r == 0) {
      // A missing or wrongly typed list is treated like an empty one and ends in the protocol
      // failure below.
      GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
      if (streams != nullptr) {
        GVariantIter iter;
        g_variant_iter_init(&iter, streams);
        std::uint32_t node = 0;
        GVariant* properties = nullptr;
        // The @ format hands out a new reference for each entry, hence the unref in every round.
        // Size and position are optional: a stream without them keeps the initial values of
        // PortalStream.
        while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
          PortalStream stream;
          stream.nodeId = node;
          g_variant_lookup(properties, "size", "(ii)", &stream.width, &stream.height);
          g_variant_lookup(properties, "position", "(ii)", &stream.x, &stream.y);
          streams_.push_back(stream);
          g_variant_unref(properties);
        }
        g_variant_unref(streams);
      }
      const gchar* token = nullptr;
      // Kept so that a later open() can pass it as restoreToken; it stays empty when the portal
      // gives none.
      if (g_variant_lookup(results, "restore_token", "&s", &token)) newToken_ = token;
      g_variant_unref(results);
      if (streams_.empty()) r = fail(CaptureFailure::protocol, "the screen-cast portal granted no screen");
    }
  }
  g_main_context_pop_thread_default(context_);
  return r;
}

// Needs an open() that succeeded. The descriptor returned belongs to the caller; on failure the
// result is -1, not a CaptureFailure code, and the kind is in failure_.
int PortalSession::openPipeWireRemote() {
  if (bus_ == nullptr || sessionHandle_.empty()) {
    fail(CaptureFailure::protocol, "no screen-cast session");
    return -1;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", sessionHandle_.c_str(), &options), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, msCount(limits_.call), nullptr, &fds, nullptr, &error);
  if (reply == nullptr) {
    fail(CaptureFailure::refused, errorText("the screen-cast portal gave no PipeWire connection", error));
    g_clear_error(&error);
    return -1;
  }
  // The reply's h value is an index into the descriptor list that came with the message, not a
  // descriptor.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The list hands out a duplicate, so the descriptor stays open after the list is released.
  int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    fail(CaptureFailure::protocol, errorText("the screen-cast portal's PipeWire connection is unusable", error));
    g_clear_error(&error);
  }
  return fd;
}

// Ends the session while the connection can still carry the call, then drops the connection. Does
// nothing without a bus, so repeated calls are harmless. A failed Close is ignored, as closing the
// connection ends the session too.
void PortalSession::close() {
  if (bus_ == nullptr) return;
  if (!sessionHandle_.empty()) {
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, sessionHandle_.c_str(),
                                                  "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, msCount(limits_.call), nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    sessionHandle_.clear();
  }
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  bus_ = nullptr;
  // Whatever the closed connection still queued for our context.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

// Meant for another thread while open() waits. The flag is set before the wakeup, so the woken
// loop sees it. A synchronous D-Bus call in progress is not interrupted; the abort takes effect at
// the next wait, after at most that call's own limit.
void PortalSession::abort() {
  aborted_.store(true);
  g_main_context_wakeup(context_);
}

}  // namespace media
