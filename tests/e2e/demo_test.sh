#!/usr/bin/env bash
# The README's first command, scripts/demo.sh, as a person runs it (without the build: the
# programs of this build are given). A box port already in use stops it with a clear message
# before anything is cast; on a free port it casts and ends with the box's report and the path
# of the received stream, which holds pictures once the media library carries media.
# Usage: demo_test.sh BIN_DIR DEMO_SCRIPT
set -euo pipefail
bin=$(cd "$1" && pwd)
demo=$2
. "$(dirname "$0")/media_library.sh"
. "$(dirname "$0")/../common/box.sh"
work=$(mktemp -d)
cleanup() { [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/demo.log"; exit 1; }

# Something else listens on the port: a box of our own, holding it.
"$bin/lumobox" --port 0 --discovery-port 0 </dev/null >"$work/holder.log" 2>&1 &
holder=$!
taken=$(box_port "$work/holder.log")
[ -n "$taken" ] || { echo "FAIL: the holding box did not start"; cat "$work/holder.log"; exit 1; }
set +e
LUMO_BIN="$bin" BOX_PORT="$taken" SECONDS_TO_CAST=1 timeout 30 "$demo" >"$work/demo.log" 2>&1
code=$?
set -e
[ "$code" = 1 ] || fail "a port in use ended the demo with $code, not 1"
grep -q "the box emulator could not start on port $taken" "$work/demo.log" || fail "no clear message"
grep -q "Address already in use" "$work/demo.log" || fail "the cause is not told"
grep -q "connecting to box" "$work/demo.log" && fail "the demo cast to whatever listens on the port"
grep -q "recv LoginRqst" "$work/holder.log" && fail "the holding box was logged in to"

# A free port: a cast, then the report.
set +e
env -u DISPLAY LUMO_BIN="$bin" BOX_PORT=0 SECONDS_TO_CAST=2 timeout 60 "$demo" >"$work/demo.log" 2>&1
code=$?
set -e
[ "$code" = 0 ] || fail "the demo ended with $code"
grep -q "no display: casting the moving test pattern for 2 seconds at the Performance profile" "$work/demo.log" ||
  fail "the demo did not say what it casts"
grep -q "streaming to box 127.0.0.1:[0-9]* in mode 3" "$work/demo.log" || fail "not cast at the Performance profile"
grep -q "^  media summary: " "$work/demo.log" || fail "no report from the box"
stream=$(sed -n 's/^demo: received stream: \([^ ]*\) .*/\1/p' "$work/demo.log")
[ -n "$stream" ] || fail "no path of the received stream"
if carries_media "$bin"; then
  grep -Eq "^  media summary: [1-9][0-9]* pictures [0-9]+x[0-9]+" "$work/demo.log" || fail "no pictures arrived"
  [ -s "$stream" ] || fail "the received stream is empty"
else
  grep -q "^  media summary: nothing arrived on port" "$work/demo.log" || fail "the stand-in's silence is not told"
fi
rm -rf "$(dirname "$stream")"
echo "demo: passed"
