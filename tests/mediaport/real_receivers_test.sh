#!/usr/bin/env bash
# Receivers nobody here wrote take our stream: ffmpeg (libavformat's RTP demuxer, from an SDP
# file) and GStreamer (udpsrc ! rtph264depay ! avdec_h264). Each must decode every picture sent,
# without an error, at the size sent, with the test pattern's frame numbers rising.
# Usage: real_receivers_test.sh MEDIA_CAST {ffmpeg|gstreamer}
set -euo pipefail
cast=$1
receiver=$2
width=640
height=360
fps=30
pictures=90  # three seconds' worth
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$cast" free-port)
case "$receiver" in
  ffmpeg)
    cat >"$work/stream.sdp" <<SDP
v=0
o=- 0 0 IN IP4 127.0.0.1
s=cast
c=IN IP4 127.0.0.1
t=0 0
m=video $port RTP/AVP 96
a=rtpmap:96 H264/90000
a=fmtp:96 packetization-mode=1
SDP
    # One decoder thread: frame threads hold pictures back, and an interrupted ffmpeg does not
    # write them. Every picture keeps its own time (passthrough, the input's time base).
    ffmpeg -nostdin -hide_banner -v error -protocol_whitelist file,udp,rtp -threads 1 \
      -i "$work/stream.sdp" -fps_mode passthrough -enc_time_base -1 -f rawvideo -pix_fmt yuv420p \
      "$work/out.yuv" 2>"$work/errors" &
    ;;
  gstreamer)
    gst-launch-1.0 -q -e udpsrc address=127.0.0.1 port="$port" \
      caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96" \
      ! rtph264depay ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 \
      ! filesink location="$work/out.yuv" >"$work/output" 2>"$work/errors" &
    ;;
  *) echo "unknown receiver $receiver"; exit 2 ;;
esac
pid=$!
# The receiver binds its port while it starts; nothing it misses before is counted against it.
for _ in $(seq 300); do
  if [ -n "$(ss -Hlun "sport = :$port" 2>/dev/null)" ]; then break; fi
  sleep 0.1
done
sent=$("$cast" send "$port" "$pictures" "$fps" "$width" "$height" | sed -n 's/^sent //p')
# Until the receiver has written what it will before it is told to end (it may hold a few
# pictures back until then), 20 s at most: on a loaded machine it decodes more slowly than
# the sender sends.
frame_size=$((width * height * 3 / 2))
previous=-1
for _ in $(seq 40); do
  written=$(stat -c %s "$work/out.yuv" 2>/dev/null || echo 0)
  [ "$written" -ge $(( (${sent:-0} - 10) * frame_size )) ] && [ "$written" = "$previous" ] && break
  previous=$written
  sleep 0.5
done
# Both end cleanly on these (gst-launch -e with end-of-stream); a background job of a script
# ignores SIGINT unless the program sets its own handler, as gst-launch does.
if [ "$receiver" = ffmpeg ]; then kill -TERM "$pid" 2>/dev/null || true; else kill -INT "$pid" 2>/dev/null || true; fi
# Up to 20 s for it to end (an ended child stays a zombie until the wait below).
for _ in $(seq 200); do
  state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
  case "$state" in "" | Z*) break ;; esac
  sleep 0.1
done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" || true
pid=""
if [ "$receiver" = gstreamer ]; then grep -h "ERROR" "$work/output" >>"$work/errors" || true; fi
# ffmpeg ends its read after 10 s without a packet (it does so even when told to end, which it
# does only after the read under way) and says so: the input went quiet after the stream, which
# is no fault of the stream. Only when the signal came late is it said.
if [ "$receiver" = ffmpeg ]; then sed -i '/^.*stream\.sdp: Connection timed out$/d' "$work/errors"; fi
"$cast" check-yuv "$work/out.yuv" "$width" "$height" >"$work/check" || { cat "$work/check"; exit 1; }
received=$(sed -n 's/^pictures //p' "$work/check")
echo "$receiver: sent $sent, decoded $received at ${width}x${height}"
if [ -s "$work/errors" ]; then echo "errors:"; head -20 "$work/errors"; exit 1; fi
[ "${sent:-0}" -ge "$pictures" ] || { echo "the sender did not get $pictures pictures out (sent ${sent:-none})"; exit 1; }
[ "$received" -eq "$sent" ] || { echo "decoded $received of $sent"; exit 1; }
