#!/usr/bin/env bash
# Peak resident size of `LumoClient mirror` casting to lumobox on loopback, sampled every
# five seconds, so that growth over time shows. Usage: bench-memory.sh [SECONDS] (30)
set -euo pipefail
cd "${BUILD_DIR:-$(dirname "$0")/../build}/bin"
seconds=${1:-30}
work=$(mktemp -d)
trap 'kill $box 2>/dev/null || true; rm -rf "$work"' EXIT
./lumobox --pin 1357 --port 0 --discovery-port 0 >"$work/box.log" 2>&1 &
box=$!
for _ in $(seq 50); do grep -q "session service on" "$work/box.log" && break; sleep 0.1; done
port=$(sed -n 's/^session service on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/box.log")
LUMO_PIN=1357 ./LumoClient mirror --box "127.0.0.1:$port" --seconds "$seconds" >"$work/client.log" 2>&1 &
client=$!
sleep 1
echo "LumoClient mirror, resident size (VmRSS) while streaming:"
peak="?"
for ((t = 1; t < seconds; t += 5)); do
  status=$(cat /proc/$client/status 2>/dev/null) || break
  echo "  after ${t}s: $(awk '/VmRSS/ {print $2, $3}' <<<"$status")"
  peak=$(awk '/VmHWM/ {print $2, $3}' <<<"$status")
  sleep 5
done
wait $client
echo "  peak (VmHWM): $peak"
