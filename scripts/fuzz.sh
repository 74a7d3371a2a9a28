#!/usr/bin/env bash
# Builds the fuzz programs with clang (LUMO_FUZZ=ON, into build-fuzz/) and runs each for a
# bounded time, one after the other, starting from its seeds, its kept inputs
# (fuzz/regressions/NAME/) and what earlier runs on this machine found (build-fuzz/corpus/NAME/).
# Usage: fuzz.sh [SECONDS per target, 60] [NAME...] (all targets by default).
# FUZZ_FORK=N runs N fuzzing processes per target at once (libFuzzer's fork mode), for long runs.
# An input that fails is written to build-fuzz/artifacts/NAME/; keep it as a regression case by
# copying it into fuzz/regressions/NAME/, where the normal test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
FUZZ_ONLY_BUILD=${FUZZ_ONLY_BUILD:-0}

./scripts/install-deps.sh fuzz
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumo_fuzzers
[ "$FUZZ_ONLY_BUILD" = 1 ] && exit 0

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/bin/*_fuzz; do targets+=("$(basename "$program" _fuzz)"); done
fi
"$build"/bin/lumo_fuzz_seed_writer "$build/seeds"

# Stream readers get room for long conversations and messages past the reassembly buffer.
max_len() {
  case "$1" in
    session_framing) echo 10000 ;;
    client_session) echo 4096 ;;
    fragment_scan) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

failed=()
summary=()
for name in "${targets[@]}"; do
  program="$build/bin/${name}_fuzz"
  [ -x "$program" ] || { echo "no fuzz program $program" >&2; exit 2; }
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts" "$build/seeds/$name"
  inputs=("$corpus" "$build/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  log="$build/$name.log"
  echo "== $name: ${seconds}s"
  parallel=()
  if [ "${FUZZ_FORK:-0}" -gt 0 ]; then parallel=(-fork="$FUZZ_FORK"); fi
  status=0
  # A leak, an overrun, undefined behaviour, a failed check, a hang of 10 s or 2 GB of memory
  # ends the run with the input.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$program" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${parallel[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ ${#parallel[@]} -gt 0 ]; then
    # The fork mode's parent counts the executions of all its processes: "#N: cov: ...".
    executions=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)
  else
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fi
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    tail -n 60 "$log"
    summary+=("$name: FAILED after ${executions:-?} executions, input in $artifacts/")
  else
    summary+=("$name: ${executions:-?} executions, ${coverage:-cov: ?}, corpus $(ls "$corpus" | wc -l) inputs")
  fi
done
echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]
