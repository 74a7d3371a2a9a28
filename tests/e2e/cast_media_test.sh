#!/usr/bin/env bash
# End to end, the media: LumoClient casts its test pattern (no display) at the Performance
# profile to lumobox over loopback, and the box decodes it: pictures of one size, frame numbers
# that follow each other, capture-to-decoded latency from the embedded capture times, and a
# record file that ffprobe reads. Skipped (77) while the media library is the stand-in.
# Usage: cast_media_test.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
. "$(dirname "$0")/media_library.sh"
. "$(dirname "$0")/../common/box.sh"
carries_media "$bin" || { echo "the media library is the stand-in: nothing to receive"; exit 77; }
# LUMO_CLIENT (a command, split at spaces) and LUMO_BOX name other programs to run, such as
# the Windows client under Wine against this system's box.
read -ra client <<<"${LUMO_CLIENT:-$bin/LumoClient}"
boxprog=${LUMO_BOX:-$bin/lumobox}
[ -x "$boxprog" ] || { echo "no box program at $boxprog"; exit 77; }
work=$(mktemp -d)
cleanup() { exec 3>&- 2>/dev/null || true; [ -n "${box:-}" ] && kill "$box" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp "$bin/LumoClient.ini" "$bin/log.properties" "$work/"
cd "$work"
fail() { echo "FAIL: $*"; echo "--- box"; cat box.log; echo "--- client"; cat client.log 2>/dev/null; exit 1; }

mkfifo box.in
"$boxprog" --pin 2468 --port 0 --discovery-port 0 --record "$work/received.h264" --report-seconds 1 \
  <box.in >box.log 2>&1 &
box=$!
exec 3>box.in
port=$(box_port box.log)
[ -n "$port" ] || fail "the box did not start"

# Until the box has decoded more than 30 pictures, then the box hangs up.
env -u DISPLAY LUMO_PIN=2468 timeout 90 "${client[@]}" mirror --box "127.0.0.1:$port" --mode 3 --seconds 60 \
  >client.log 2>&1 &
box_hang_up_after box.log 30 $!
[ "$client_code" = 6 ] || fail "mirror ended with $client_code, not 6 (the box ended the call)"
box_quit "$box" || fail "the box ended with $?"
box=""

summary=$(grep '^media summary: ' box.log) || fail "no media summary"
pictures=$(sed -n 's/^media summary: \([0-9]*\) pictures \([0-9]*x[0-9]*\),.*/\1/p' box.log)
[ -n "$pictures" ] && [ "$pictures" -gt 30 ] || fail "too few pictures decoded: ${pictures:-none}"
grep -q "^media summary: .* 0 decode errors" box.log || fail "decode errors"
numbered=$(sed -n 's/^media summary: test pattern frame numbers in \([0-9]*\) pictures, \([0-9]*\) consecutive/\1 \2/p' box.log)
read -r carried consecutive <<<"$numbered"
[ "${carried:-0}" -gt 0 ] && [ "${consecutive:-0}" -gt 0 ] || fail "no frame numbers read: $numbered"
grep -Eq "^media summary: latency median [0-9.]+ ms" box.log || fail "no latency measured"
grep -Eq "^media: [1-9][0-9]* pictures [0-9]+x[0-9]+ [0-9.]+ fps [0-9.]+ Mbit/s loss [0-9]+ of [0-9]+ packets .* latency median" box.log ||
  fail "no report while the stream ran"
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 received.h264)
[ "${frames:-0}" -gt 30 ] || fail "the record holds ${frames:-no} pictures"
echo "$summary"
echo "cast media end to end: passed"
