#!/usr/bin/env bash
# Installs the build, moves the installed tree elsewhere (a package must not depend on where it
# was installed first), then builds and runs the small consumer project against it with the
# CMake package and with pkg-config. Usage: consumer_test.sh BUILD_DIR CONSUMER_SOURCE CXX [FLAGS]
# FLAGS (compiler and linker flags, e.g. the checkers of a sanitizer build) go to every consumer.
set -euo pipefail
build=$1
consumer=$2
cxx=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
run() { (cd "$work" && env -u LD_LIBRARY_PATH "$@"); }

# find_package(Lumo CONFIG): the imported targets carry their include folders and libraries.
cmake -S "$consumer" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/cmake.log" 2>&1 || fail "the consumer does not configure with find_package(Lumo CONFIG)"
cmake --build "$work/with-cmake" >>"$work/cmake.log" 2>&1 || fail "the consumer does not build with the CMake package"
run "$work/with-cmake/conductor_user" >"$work/run.log" 2>&1 || fail "the CMake-built conductor user failed"
grep -q "conductor created, media port ok" "$work/run.log" || fail "the conductor user did not run through"
run "$work/with-cmake/encoder_user" >"$work/run.log" 2>&1 || fail "the CMake-built encoder user failed"
grep -q "encoder plug-in loaded" "$work/run.log" || fail "the encoder user did not run through"

# pkg-config: one module per library.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
for pair in LumoConductor:conductor_user LumoHwEncode:encoder_user; do
  module=${pair%%:*}
  program=${pair##*:}
  [ "$(pkg-config --modversion "$module")" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/$module.pc")" ] \
    || fail "pkg-config does not know $module"
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++17 -Wall -Werror $flags "$consumer/$program.cpp" -o "$work/$program" \
    $(pkg-config --cflags --libs "$module") >"$work/pkgconfig.log" 2>&1 \
    || fail "$program does not build with pkg-config $module"
  run "$work/$program" >"$work/run.log" 2>&1 || fail "the pkg-config-built $program failed"
done
echo "consumers: passed"
