#!/usr/bin/env bash
# The product's main job on one machine: builds, then casts to the box emulator on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build/bin
if [ -x ./lumobox ] && [ -x ./LumoClient ]; then
  ./lumobox --pin 1234 &
  box=$!
  trap 'kill $box 2>/dev/null || true' EXIT
  sleep 0.5
  LUMO_PIN=1234 ./LumoClient mirror --box 127.0.0.1:8088 --seconds "${SECONDS_TO_CAST:-10}"
else
  echo "built: $(ls ../lib/*.so | xargs -n1 basename | tr '\n' ' ')"
  echo "the box emulator and the host program are not built yet"
fi
