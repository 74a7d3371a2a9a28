#!/usr/bin/env bash
# LumoClient casts from a headless Wayland desktop to lumobox over loopback; run it inside the
# desktop: run_in_session.sh BACKEND cast_box_test.sh BACKEND BIN_DIR
#   patched  the box decodes the monitor at its size with changing content, and a second cast
#            starts without the chooser (the restore token in the client's folder)
#   stock    the portal refuses: LumoClient says so and exits 9, without hanging
#   none     no portal: LumoClient says so and exits 10
set -euo pipefail
. "$(dirname "$0")/../common/box.sh"
backend=$1
bin=$(cd "$2" && pwd)
work=$WL_DIR   # the client's folder
cleanup() { exec 3>&- 2>/dev/null || true; [ -n "${box:-}" ] && kill "$box" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
cp "$bin/LumoClient.ini" "$bin/log.properties" "$work/"
cd "$work"
fail() { echo "FAIL: $*"; echo "--- box"; cat box.log; echo "--- client"; cat client.log 2>/dev/null; exit 1; }

mkfifo box.in
"$bin/lumobox" --pin 2468 --port 0 --discovery-port 0 --record "$work/received.h264" --report-seconds 1 \
  <box.in >box.log 2>&1 &
box=$!
exec 3>box.in
port=$(box_port box.log)
[ -n "$port" ] || fail "the box did not start"

# Every run has a limit of its own: a hang fails the test, it does not stall it.
mirror() { LUMO_PIN=2468 timeout 90 "$bin/LumoClient" mirror --box "127.0.0.1:$port" --mode 2 "$@" >client.log 2>&1; }

case $backend in
  patched)
    # Until the box has decoded more than 30 pictures, then the box hangs up.
    mirror --seconds 60 &
    box_hang_up_after box.log 30 $!
    [ "$client_code" = 6 ] || fail "mirror ended with $client_code, not 6 (the box ended the call)"
    grep -q "ended: " client.log || fail "the client did not say how the cast ended"
    # The choice of capture, traced as progress (level 4).
    grep -q "\[INFO \] \[MediaPort\] MediaPort::init: capture with wayland" lumo_pcclient.log \
      || fail "the choice of capture is not traced: $(grep MediaPort lumo_pcclient.log | head -3)"
    calls=$(wc -l <chooser-calls)
    [ -s screencast.token ] || fail "no restore token in the client's folder"
    box_quit "$box" || fail "the box ended with $?"
    box=""
    grep -Eq "^media summary: [0-9]+ pictures 1920x1080," box.log || fail "not decoded at the monitor's size"
    pictures=$(sed -n 's/^media summary: \([0-9]*\) pictures .*/\1/p' box.log)
    [ "${pictures:-0}" -gt 30 ] || fail "too few pictures decoded: ${pictures:-none}"
    grep -q "^media summary: .* 0 decode errors" box.log || fail "decode errors"
    # The terminal's clock changes the screen: the recorded pictures are not all the same.
    distinct=$(ffmpeg -v error -i received.h264 -f framemd5 - | grep -v '^#' | awk -F, '{print $6}' | sort -u | wc -l)
    [ "$distinct" -gt 1 ] || fail "every picture the box decoded is the same"
    # A second cast: the portal restores the choice from the token, the person is not asked.
    "$bin/lumobox" --pin 2468 --port 0 --discovery-port 0 >box.log 2>&1 <box.in &
    box=$!
    port=$(box_port box.log)
    echo "" >chooser-pick   # were the person asked, the choice would be cancelled
    mirror --seconds 1 || fail "the second cast ended with $?"
    [ "$(wc -l <chooser-calls)" = "$calls" ] || fail "the chooser was shown again"
    ;;
  stock|none)
    set +e
    mirror --seconds 20
    code=$?
    set -e
    if [ "$backend" = stock ]; then want=9; words="refused"; else want=10; words="no screen-cast portal"; fi
    [ "$code" = "$want" ] || fail "mirror exited with $code, not $want"
    grep -q "ended: .*$words" client.log || fail "the client did not say: $words"
    # A failure's trace (level 2) in the client's log.
    grep -q "\[ERROR\] \[MediaPort\] MediaStream: the wayland capture ended the stream: .*$words" lumo_pcclient.log \
      || fail "no failure traced: $(grep MediaPort lumo_pcclient.log)"
    ;;
esac
echo "wayland cast to the box ($backend): passed"
