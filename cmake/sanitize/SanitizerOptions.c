/* Built into every program and library of a LUMO_SANITIZE build: the checkers' own defaults,
   so that tests, scripts and a person running a program get the same ones. The environment
   (ASAN_OPTIONS, ...) still overrides them. */
#define LUMO_VISIBLE __attribute__((visibility("default"), used))

/* new_delete_type_mismatch=0: log4cxx 1.0 (Debian 12) deletes its rolling appender's
   FixedWindowRollingPolicy (96 bytes) as an 88-byte base, inside the library, whenever a
   rolling appender goes; ASan offers no narrower suppression for this report. */
LUMO_VISIBLE const char* __asan_default_options(void) {
  return "detect_leaks=1:new_delete_type_mismatch=0";
}

LUMO_VISIBLE const char* __ubsan_default_options(void) { return "print_stacktrace=1:halt_on_error=1"; }

LUMO_VISIBLE const char* __tsan_default_options(void) { return "halt_on_error=1:second_deadlock_stack=1"; }

/* libX11 1.8 (Debian 12) unlocks a display's mutex twice when its connection is lost and the
   exit handler returns, as one set with XSetIOErrorExitHandler may (ours do: a display that
   goes away is reported, not fatal): _XIOError unlocks the display before it calls the
   handlers, and the Xlib call that met the error (XSync, XPending, ...) unlocks it again on its
   way out. Inside the library, and only ever on a display that no other thread holds (each of
   ours is used by one thread at a time); the report is the unlock of an unlocked mutex. */
/* A display that takes a connection and never answers leaves our connecting thread inside
   XOpenDisplay for good (it is given up, not waited for: nothing can interrupt it), so the
   process may end while that thread is still in the libraries. Their exit handlers then free,
   without a lock, what it uses: libXau the name of the authority file (a static buffer that
   XOpenDisplay fills), libX11 its global lock (XFreeThreads). Both sides of each race are inside
   the library, at exit. */
LUMO_VISIBLE const char* __tsan_default_suppressions(void) {
  return "mutex:libX11.so\n"
         "race:libXau.so\n"
         "race:XFreeThreads\n";
}

/* The media library's interface has no release: a Conductor's media port is made once and
   kept until the process ends, by contract.
   libdbus keeps a buffer of its session-bus connection, which Qt's xcb platform plug-in opens,
   until the process ends (Qt never calls dbus_shutdown): inside the library. */
LUMO_VISIBLE const char* __lsan_default_suppressions(void) {
  return "leak:createMediaPort\n"
         "leak:libdbus-1.so\n";
}
