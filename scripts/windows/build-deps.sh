#!/usr/bin/env bash
# Builds the Windows x86-64 libraries that the Windows tree links, each from Debian's own source
# package with MinGW-w64, into a cache folder keyed by the package's version, so that a second
# run costs nothing. Nothing is downloaded from anywhere but the Debian archive.
#   usage: build-deps.sh            cache: $LUMO_WINDOWS_DEPS, else ~/.cache/lumo/windows-deps
# Each package ends in CACHE/NAME-VERSION (include/, lib/, bin/), and CACHE/NAME links to it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${LUMO_WINDOWS_DEPS:-$HOME/.cache/lumo/windows-deps}
host=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$cache/src"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)

# Source packages need deb-src lines for the archives the machine already uses.
enable_deb_src() {
  apt-cache showsrc libace-dev 2>/dev/null | grep -q '^Version:' && return
  local list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "no $list to derive deb-src lines from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$list" | $sudo tee /etc/apt/sources.list.d/lumo-deb-src.sources >/dev/null
  $sudo "${apt[@]}" update >/dev/null
}

version_of() { apt-cache showsrc "$1" | awk '/^Version:/ {print $2; exit}'; }

# Unpacks the source of binary package $1 into the cache and prints its folder. The Debian
# part of a package is not needed to build it; when the archive lacks it, the upstream
# tarball alone is used.
unpack() {
  local binary=$1 name version folder
  name=$(apt-cache showsrc "$binary" | awk '/^Package:/ {print $2; exit}')
  version=$(version_of "$binary")
  folder="$cache/src/$name-${version//[:~]/_}"
  if [ ! -d "$folder" ]; then
    local work="$cache/src/download-$name"
    rm -rf "$work" && mkdir -p "$work"
    (cd "$work" && apt-get source -q --download-only "$binary" >/dev/null 2>&1 || true)
    local orig
    orig=$(ls "$work"/*.orig.tar.* 2>/dev/null | head -1)
    [ -n "$orig" ] || { echo "could not download the source of $binary" >&2; exit 1; }
    mkdir -p "$folder"
    tar -xf "$orig" -C "$folder" --strip-components=1
    rm -rf "$work"
  fi
  echo "$folder"
}

# Runs build_$1 unless CACHE/$1-VERSION is complete.
build() {
  local name=$1 binary=$2 version prefix
  version=$(version_of "$binary")
  prefix="$cache/$name-${version//[:~]/_}"
  if [ ! -f "$prefix/.complete" ]; then
    echo "building $name $version for Windows"
    rm -rf "$prefix" && mkdir -p "$prefix"/{include,lib,bin}
    "build_$name" "$(unpack "$binary")" "$prefix"
    touch "$prefix/.complete"
  fi
  ln -sfn "$prefix" "$cache/$name"
}

build_ace() {
  local src=$1 prefix=$2
  (
    export ACE_ROOT=$src MPC_ROOT=$src/MPC
    cd "$src"
    echo '#include "ace/config-win32.h"' >ace/config.h
    printf 'include $(ACE_ROOT)/include/makeinclude/platform_mingw32.GNU\n' >include/makeinclude/platform_macros.GNU
    (cd ace && perl "$ACE_ROOT/bin/mpc.pl" -type gnuace ace.mpc >/dev/null)
    make -C ace -f GNUmakefile.ACE -j"$jobs" debug=0 optimize=1 COMPARCH=$host- \
      CC=$host-gcc-posix CXX=$host-g++-posix DLD=$host-g++-posix LD=$host-g++-posix >"$prefix/build.log" 2>&1
    cp ace/libACE.dll "$prefix/bin/" && cp ace/libACE.dll.a "$prefix/lib/"
    mkdir -p "$prefix/include/ace"
    (cd ace && find . \( -name '*.h' -o -name '*.inl' -o -name '*.cpp' \) -exec cp --parents {} "$prefix/include/ace/" \;)
  )
}

build_x264() {
  local src=$1 prefix=$2
  (
    cd "$src"
    ./configure --host=$host --cross-prefix=$host- --prefix="$prefix" --enable-shared \
      --disable-cli --disable-opencl >"$prefix/build.log" 2>&1
    make -j"$jobs" >>"$prefix/build.log" 2>&1 && make install >>"$prefix/build.log" 2>&1
    make distclean >/dev/null 2>&1 || true
  )
}

# A CMake project for Windows, configured with our toolchain file.
cmake_windows() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/build-windows" -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$prefix/build.log" 2>&1
  cmake --build "$src/build-windows" -j"$jobs" >>"$prefix/build.log" 2>&1
  cmake --install "$src/build-windows" >>"$prefix/build.log" 2>&1
}

# libyuv's install rules expect programs without the .exe suffix: build, then copy by hand.
build_libyuv() {
  local src=$1 prefix=$2
  cmake_windows "$src" "$prefix" >/dev/null 2>&1 || true
  [ -f "$src/build-windows/libyuv.a" ] || { echo "libyuv did not build: $prefix/build.log" >&2; exit 1; }
  cp -r "$src/include/." "$prefix/include/"
  cp "$src/build-windows/libyuv.a" "$prefix/lib/"
}
build_vpl() { cmake_windows "$1" "$2" -DBUILD_TOOLS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTS=OFF -DBUILD_PREVIEW=OFF -DINSTALL_EXAMPLE_CODE=OFF; }
# GoogleTest from the sources that Debian's googletest package installs.
build_googletest() {
  local src="$cache/src/googletest-$(version_of googletest)"
  [ -d "$src" ] || cp -r /usr/src/googletest "$src"
  cmake_windows "$src" "$2" -Dgtest_disable_pthreads=OFF
}

enable_deb_src
build ace libace-dev
build x264 libx264-dev
build libyuv libyuv-dev
build vpl libvpl-dev
build googletest googletest
echo "Windows dependencies in $cache"
