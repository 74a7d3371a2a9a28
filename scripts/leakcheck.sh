#!/usr/bin/env bash
# Runs rounds of create, log in, stream, stop, delete (build/bench/bench_conductor_cycles,
# LUMO_CYCLES rounds, 20 by default) under valgrind's leak check. Fails on any memory lost
# definitely or indirectly, apart from what scripts/valgrind.supp leaves out with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
cd build/bin
LUMO_CYCLES="${LUMO_CYCLES:-20}" valgrind --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=9 \
  --suppressions=../../scripts/valgrind.supp ../bench/bench_conductor_cycles
