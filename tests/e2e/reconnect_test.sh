#!/usr/bin/env bash
# mirror --reconnect against the real library and box emulator on loopback: the box goes away
# while the client casts, the client tries again, and when a box is back on the same port the
# cast goes on (the library sets the call up again) until --seconds end it.
# Usage: reconnect_test.sh BIN_DIR
set -euo pipefail
. "$(dirname "$0")/../common/box.sh"
bin=$1
work=$(mktemp -d)
box=""
client=""
cleanup() {
  for p in $box $client; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$bin/LumoClient.ini" "$bin/log.properties" "$work/"
cd "$work"
fail() { echo "FAIL: $*"; for f in box*.log client.log; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
# Every wait has a limit: 10 seconds.
seen() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }

start_box() {  # start_box LOG PORT
  "$bin/lumobox" --pin 2468 --port "$2" --discovery-port 0 >"$1" 2>&1 &
  box=$!
  port=$(box_port "$1" "$box")
  [ -n "$port" ] || fail "the box did not start"
}
start_box box1.log 0

LUMO_PIN=2468 "$bin/LumoClient" mirror --box "127.0.0.1:$port" --reconnect --seconds 8 >client.log 2>&1 &
client=$!
seen client.log "streaming to box 127.0.0.1:$port in mode" || fail "the cast did not start"

kill "$box"
wait "$box" 2>/dev/null || true
box=""
seen client.log "the connection to the box was lost" || fail "the loss was not told"
seen client.log "try 1 failed: box 127.0.0.1:$port refused or closed the connection" || fail "no failed try told"

start_box box2.log "$port"
seen client.log "streaming to box 127.0.0.1:$port again" || fail "the cast did not resume"
seen box2.log "recv SetupCallRqst" || fail "the new box was not set up a call"
seen box2.log "recv ConnectCallRqst" || fail "the new box did not get the stream format"

set +e
wait "$client"
code=$?
set -e
client=""
[ "$code" = 0 ] || fail "mirror --reconnect ended with $code"
grep -q "ended: stopped after 8 seconds" client.log || fail "the run did not end as asked"
grep -q "trying box 127.0.0.1:$port again in 2 seconds" client.log || fail "the pause did not grow"
echo "reconnect end to end: passed"
