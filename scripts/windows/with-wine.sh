#!/usr/bin/env bash
# Runs a command with one Wine server kept running throughout, so that each Windows program
# it starts does not pay for a cold start of its own. A server this script started goes when
# the command ends; one that was running already (another run's) is used and left alone.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/lumo/wine}
here=$(dirname "$0")
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first run makes the prefix; its short-lived server must end before ours starts.
  "$here/wine.sh" cmd /c exit >/dev/null 2>&1 || true
  wineserver -w || true
fi
# The server forks into the background: its output must not hold a caller's pipe open.
if wineserver -p >/dev/null 2>&1 </dev/null; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi
# The first program also starts Wine's services, which stay with the server and keep the
# standard streams they were given: they must not be a test's, or ctest waits for them.
"$here/wine.sh" cmd /c exit >/dev/null 2>&1 </dev/null || true
"$@"
