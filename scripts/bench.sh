#!/usr/bin/env bash
# Builds and runs every benchmark program in build/bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE=Release ./scripts/build.sh
cd build/bin
for program in ../bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done
echo "== media pipeline against ffmpeg"
../../bench/media/bench_media.sh 10
echo "== memory"
../../scripts/bench-memory.sh 30
