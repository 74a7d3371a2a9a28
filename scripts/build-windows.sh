#!/usr/bin/env bash
# Builds the Windows x86-64 tree in build-windows/ with MinGW-w64 and runs its tests under Wine.
# Installs what is missing, builds the Windows libraries it lacks (cached), then configures,
# builds and runs ctest (extra arguments go to ctest).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh windows
./scripts/windows/build-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build build-windows -j"$(nproc)"
[ "${LUMO_WINDOWS_NO_TESTS:-}" = 1 ] && exit 0
./scripts/windows/with-wine.sh ctest --test-dir build-windows --output-on-failure -j"$(nproc)" "$@"
