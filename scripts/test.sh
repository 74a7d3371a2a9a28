#!/usr/bin/env bash
# Builds and runs every test. Some tests make network namespaces and need root.
# LUMO_SANITIZE=address or thread tests the sanitizer build (see build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd "build${LUMO_SANITIZE:+-$LUMO_SANITIZE}"
ctest --output-on-failure -j"$(nproc)" "$@"
