#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/.
# LUMO_SANITIZE=address (ASan and UBSan) or thread (TSan) builds into build-address/ or
# build-thread/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build_dir=build
options=()
if [ -n "${LUMO_SANITIZE:-}" ]; then
  build_dir="build-$LUMO_SANITIZE"
  options+=("-DLUMO_SANITIZE=$LUMO_SANITIZE")
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
