#!/usr/bin/env bash
# Builds and runs every test. Some tests make network namespaces and need root.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
