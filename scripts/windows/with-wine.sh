#!/usr/bin/env bash
# Runs a command with one Wine server kept running throughout, so that each Windows program
# it starts does not pay for a cold start of its own.
#
# Runs on one machine share the prefix, and with it the server: a prefix has one server, and
# every Wine program of every run talks to it. Whichever run comes first starts it; the last
# run to end stops it. Each run holds a shared lock on a file beside the prefix while it runs
# and stops the server at its end only if it can then take that lock exclusively, that is when
# no other run is left; a run that starts meanwhile waits for that stop and starts a new server.
# (A server stopped under a run ends that run's programs on the spot, without a word, and
# often with exit code 0, which ctest counts as a pass: so a run whose server went away while
# its command ran fails, whatever the command answered.)
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/lumo/wine}
here=$(dirname "$0")
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>>"$WINEPREFIX.runs"

# The identity of the prefix's running server (its socket's inode), empty when none runs.
server_id() {
  local key
  key=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  { stat -c %i "${TMPDIR:-/tmp}"/wine-*/"$key"/socket "/tmp/.wine-$(id -u)/$key/socket" 2>/dev/null || true; } |
    head -n 1
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first run makes the prefix, alone; its short-lived server must end before ours starts.
  flock -x 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$here/wine.sh" cmd /c exit >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&- || true
  fi
fi
# Taken before the server is looked for: a run that is stopping it holds the lock exclusively.
flock -s 9
# The server forks into the background: its output must not hold a caller's pipe open, nor
# its descriptors the lock. It fails when a server runs already (another run's).
wineserver -p >/dev/null 2>&1 </dev/null 9>&- || true
# The first program also starts Wine's services, which stay with the server and keep the
# standard streams they were given: they must not be a test's, or ctest waits for them.
"$here/wine.sh" cmd /c exit >/dev/null 2>&1 </dev/null 9>&- || true
server=$(server_id)

finish() {
  local status=$?
  if [ -n "$server" ] && [ "$(server_id)" != "$server" ]; then
    echo "with-wine.sh: the Wine server ended while the command ran (it was stopped or died):" \
         "programs that ran then were ended early, some with exit code 0; the run fails" >&2
    [ "$status" = 0 ] && status=1
  fi
  # The last run out stops the server, and waits for it to be gone, so that a run that starts
  # next starts a new one rather than meeting this one on its way out.
  if flock -x -n 9; then
    wineserver -k 2>/dev/null 9>&- || true
    wineserver -w 2>/dev/null 9>&- || true
  fi
  exit "$status"
}
trap finish EXIT
"$@" 9>&-
