#!/usr/bin/env bash
# Discovery from LumoClient.exe under Wine to the Linux box emulator, on the fixed discovery
# ports, inside a network namespace of the test's own. Wine's sockets are made by its server
# process, so the namespace needs a Wine server of its own: a private /tmp (a mount namespace),
# where Wine looks for its server's socket, makes the Wine programs in it use a server started
# there. A build that lives in /tmp would be hidden by it: the test is skipped there. Skipped (77) without root, or where namespaces cannot be made.
# Usage: discovery_in_namespace.sh WINE_SH CLIENT_EXE BOX_PROGRAM
set -euo pipefail
[ -n "${LUMO_TRACE_SCRIPT:-}" ] && set -x
if [ "${LUMO_NS_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] && unshare -n -m true 2>/dev/null || { echo "no private namespace here"; exit 77; }
  [ -x "$3" ] || { echo "no box program at $3"; exit 77; }
  for program in "$1" "$2" "$3"; do
    case "$(realpath "$program")" in
      /tmp/*) echo "$program is in /tmp, which this test makes private: skipped"; exit 77 ;;
    esac
  done
  exec env LUMO_NS_INSIDE=1 unshare -n -m "$0" "$@"
fi
wine=$1
client=$2
boxprog=$3
ip link set lo up
mount -t tmpfs tmpfs /tmp
work=$(mktemp -d)
cleanup() { [ -n "${box:-}" ] && kill "$box" 2>/dev/null; wait 2>/dev/null; wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp "$(dirname "$client")/LumoClient.ini" "$(dirname "$client")/log.properties" "$work/"
cd "$work"
fail() { echo "FAIL: $*"; echo "--- box"; cat box.log; echo "--- client"; cat client.log 2>/dev/null; exit 1; }

"$boxprog" --port 8088 --discovery-port 8089 --name "Namespace Box" >box.log 2>&1 &
box=$!
for _ in $(seq 50); do grep -q "discovery responder on" box.log 2>/dev/null && break; sleep 0.1; done
grep -q "discovery responder on 127.0.0.1:8089" box.log || fail "the box did not start"
# The namespace's own Wine server, kept for the whole test (its output must not hold a pipe).
wineserver -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 || true

"$wine" "$client" discover --probe 127.0.0.1 --seconds 3 >client.log 2>&1 || fail "discover ended with $?"
grep -q 'box "Namespace Box" at 127.0.0.1:8088' client.log || fail "the box was not found"
grep -q "discovery: probe .* from 127.0.0.1:8090 answered" box.log || fail "the probe came from elsewhere than 8090"
echo "discovery under Wine in a private namespace: passed"
