#!/usr/bin/env bash
# The product's main job on one machine: builds, then casts for SECONDS_TO_CAST seconds (10)
# at the "Performance" profile (mode 3) to the box emulator on loopback: the screen when a
# display is reachable ($DISPLAY), the moving test pattern when not. It ends with the box's
# report of what it received (pictures, size, frame rate, latency, loss) and the path of the
# received stream.
#   BOX_PORT=P   the box's session port (8088; 0 picks a free one)
#   LUMO_BIN=D   use the programs in D instead of building
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${LUMO_BIN:-}" ]; then
  (cd "$root" && ./scripts/build.sh)
  bin=$root/build/bin
else
  bin=$(cd "$LUMO_BIN" && pwd)
fi
if [ ! -x "$bin/lumobox" ] || [ ! -x "$bin/LumoClient" ]; then
  echo "demo: the box emulator or the host program is not built in $bin" >&2
  exit 1
fi
port=${BOX_PORT:-8088}
seconds=${SECONDS_TO_CAST:-10}
out=$(mktemp -d /tmp/lumo-demo-XXXXXX)

box=""
finish_box() {
  [ -n "$box" ] || return 0
  echo quit >&3 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$box" 2>/dev/null || break; sleep 0.1; done
  kill "$box" 2>/dev/null || true
  wait "$box" 2>/dev/null || true
  box=""
}
trap finish_box EXIT

# The box reads its commands from a pipe this script holds open; "quit" ends it with its report.
mkfifo "$out/box.in"
(cd "$bin" && exec ./lumobox --pin 1234 --port "$port" --discovery-port 0 --record "$out/received.h264" \
   <"$out/box.in" >"$out/box.log" 2>&1) &
box=$!
exec 3>"$out/box.in"

listening=""
for _ in $(seq 100); do
  listening=$(sed -n 's/^session service on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/box.log")
  [ -n "$listening" ] && break
  kill -0 "$box" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$listening" ]; then
  echo "demo: the box emulator could not start on port $port, so nothing was cast:" >&2
  sed 's/^/  /' "$out/box.log" >&2
  echo "demo: is another program listening there? Stop it, or choose another port: BOX_PORT=0 $0" >&2
  box=""
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1; then
  echo "demo: casting the screen of display $DISPLAY for $seconds seconds at the Performance profile"
elif [ -n "${DISPLAY:-}" ]; then
  echo "demo: casting display $DISPLAY (or the test pattern if it cannot be opened) for $seconds seconds at the Performance profile"
else
  echo "demo: no display: casting the moving test pattern for $seconds seconds at the Performance profile"
fi
set +e
(cd "$bin" && LUMO_PIN=1234 ./LumoClient mirror --box "127.0.0.1:$listening" --mode 3 --seconds "$seconds")
client=$?
set -e

finish_box
echo
echo "demo: what the box received:"
grep -E '^media(:| summary)' "$out/box.log" | sed 's/^/  /' || echo "  (the box reported nothing)"
if [ -s "$out/received.h264" ]; then
  echo "demo: received stream: $out/received.h264 (play it: ffplay $out/received.h264)"
else
  echo "demo: received stream: $out/received.h264 is empty: no picture arrived at the box"
fi
echo "demo: the box's log: $out/box.log"
exit "$client"
