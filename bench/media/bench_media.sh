#!/usr/bin/env bash
# The media pipeline against the one a user would assemble with ffmpeg, in one run, on one Xvfb
# 1920x1080 screen that a painter keeps moving (60 pictures a second, each stamped with the
# time it was painted). Both send RTP to a loopback port, where one receiver decodes each
# stream and counts the distinct pictures. Then LumoClient casts the same screen at the
# "Performance" profile to lumobox for RSS_SECONDS (30; 300 for the five-minute figure),
# which gives the capture-to-decoded time at the box emulator and the client's resident size.
# Usage: bench/media/bench_media.sh [SECONDS] (10)   Needs a build (BUILD_DIR, default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
tools=$build/bench/media
seconds=${1:-10}
rss_seconds=${RSS_SECONDS:-30}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { "$build/bin/media_cast" free-port; }

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
export DISPLAY=$display
"$tools/bench_media_painter" &
pids+=($!)
sleep 1

# Ours.
port=$(free_port)
"$tools/bench_media_receiver" "$port" $((seconds + 2)) >"$work/ours.rx" &
receiver=$!
sleep 0.5
"$tools/bench_media_cast" cast "$port" "$seconds" >"$work/ours.tx"
wait $receiver

# ffmpeg, as the issue gives it, with the same CRF and VBV maximum (a buffer of one frame).
port=$(free_port)
"$tools/bench_media_receiver" "$port" $((seconds + 3)) >"$work/ffmpeg.rx" &
receiver=$!
sleep 0.5
"$tools/bench_media_cast" measure "$seconds" ffmpeg -nostdin -hide_banner -v error \
  -f x11grab -framerate 60 -video_size 1920x1080 -i "$display" -pix_fmt yuv420p \
  -c:v libx264 -preset superfast -tune zerolatency -threads 4 -fps_mode passthrough \
  -crf 23 -maxrate 10240k -bufsize 171k \
  -f rtp -payload_type 96 "rtp://127.0.0.1:$port?pkt_size=1200" >"$work/ffmpeg.tx"
wait $receiver

field() { awk -v key="$2" '{for (i = 1; i <= NF; i++) if ($i == key) print $(i + '"${3:-1}"')}' "$1"; }
per_frame() { awk -v cpu="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.4f", cpu / n; else print "-" }'; }

ours_cpu=$(field "$work/ours.tx" cpu_s)
ours_sent=$(field "$work/ours.tx" sent)
ffmpeg_cpu=$(field "$work/ffmpeg.tx" cpu_s)
ffmpeg_pictures=$(field "$work/ffmpeg.rx" pictures)

# The box emulator, and the resident size of the client while it casts.
box_log=$work/box.log
lumobox=$build/bin/lumobox
(cd "$build/bin" && exec ./lumobox --pin 1357 --port 0 --discovery-port 0 --report-seconds 5) >"$box_log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "session service on" "$box_log" && break; sleep 0.1; done
box_port=$(sed -n 's/^session service on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$box_log")
(cd "$build/bin" && LUMO_PIN=1357 exec ./LumoClient mirror --box "127.0.0.1:$box_port" --mode 3 \
  --seconds "$rss_seconds") >"$work/client.log" 2>&1 &
client=$!
rss=()
for ((t = 5; t <= rss_seconds; t += 5)); do
  sleep 5
  value=$(awk '/VmRSS/ {print $2}' /proc/$client/status 2>/dev/null) || break
  rss+=("${t}s:$((value / 1024))MiB")
done
wait $client || true
sleep 0.5
# lumobox's reports after the first one (which covers the start): median of the medians.
box_latency=$(grep '^media:' "$box_log" | tail -n +2 | sed -n 's/.*latency median \([0-9.]*\) ms p99 \([0-9.]*\) ms.*/\1 \2/p' |
  sort -n | awk '{m[NR] = $1; p[NR] = $2} END { if (NR) printf "%s / %s", m[int((NR + 1) / 2)], p[int((NR + 1) / 2)]; else print "-" }')
box_fps=$(grep '^media:' "$box_log" | tail -n +2 | sed -n 's/.* \([0-9.]*\) fps .*/\1/p' | sort -n |
  awk '{v[NR] = $1} END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }')

printf '\nMedia pipeline, 1920x1080 moving screen, %s s each, "Performance" profile (60 fps, superfast, CRF 23, VBV 10240 kbit/s)\n' "$seconds"
printf '| %-44s | %-22s | %-22s |\n' "" "ours (x264, 4 sliced threads)" "ffmpeg x11grab + libx264"
printf '| %-44s | %-22s | %-22s |\n' "distinct pictures per second at the receiver" \
  "$(field "$work/ours.rx" fps)" "$(field "$work/ffmpeg.rx" fps)"
printf '| %-44s | %-22s | %-22s |\n' "pictures decoded (distinct)" \
  "$(field "$work/ours.rx" pictures) ($(field "$work/ours.rx" distinct))" "$ffmpeg_pictures ($(field "$work/ffmpeg.rx" distinct))"
printf '| %-44s | %-22s | %-22s |\n' "CPU seconds per picture" \
  "$(per_frame "$ours_cpu" "$ours_sent")" "$(per_frame "$ffmpeg_cpu" "$ffmpeg_pictures")"
printf '| %-44s | %-22s | %-22s |\n' "capture to sent, median / p99 (ms)" \
  "$(field "$work/ours.tx" capture_to_sent_ms) / $(field "$work/ours.tx" capture_to_sent_ms 2)" "not measurable"
printf '| %-44s | %-22s | %-22s |\n' "painted to decoded, median / p99 (ms)" \
  "$(field "$work/ours.rx" screen_to_decoded_ms) / $(field "$work/ours.rx" screen_to_decoded_ms 2)" \
  "$(field "$work/ffmpeg.rx" screen_to_decoded_ms) / $(field "$work/ffmpeg.rx" screen_to_decoded_ms 2)"
printf '| %-44s | %-22s | %-22s |\n' "capture to decoded, median / p99 (ms)" \
  "$(field "$work/ours.rx" capture_to_decoded_ms) / $(field "$work/ours.rx" capture_to_decoded_ms 2)" "no capture time"
printf '| %-44s | %-22s | %-22s |\n' "frames dropped by the sender; stop() took (ms)" \
  "$(field "$work/ours.tx" dropped); $(field "$work/ours.tx" stop_ms)" "-"
printf '| %-44s | %-22s | %-22s |\n' "decode errors at the receiver" \
  "$(field "$work/ours.rx" errors)" "$(field "$work/ffmpeg.rx" errors)"
printf '| %-44s | %-22s | %-22s |\n' "LumoClient to lumobox: fps, capture to decoded" \
  "$box_fps fps, $box_latency ms" "-"
printf '\nLumoClient mirror --mode 3, resident size while casting %s s: %s\n' "$rss_seconds" "${rss[*]}"
