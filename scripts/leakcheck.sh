#!/usr/bin/env bash
# Runs rounds of create, log in, stream, stop, delete (build/bench/bench_conductor_cycles,
# LUMO_CYCLES rounds, 20 by default) under valgrind's leak check. Fails on any block lost
# definitely (every indirectly lost block hangs off one), apart from what scripts/valgrind.supp
# leaves out with its reason: the never-released media port, and with it what it owns.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
cd build/bin
LUMO_CYCLES="${LUMO_CYCLES:-20}" valgrind --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite --error-exitcode=9 \
  --suppressions=../../scripts/valgrind.supp ../bench/bench_conductor_cycles
