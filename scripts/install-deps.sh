#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libace-dev libboost-dev libmfx-dev libyuv-dev liblog4cxx-dev libx264-dev
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev
  libglib2.0-dev libpipewire-0.3-dev
  sway pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-wlr foot gstreamer1.0-pipewire
  dbus-bin dbus-daemon libglib2.0-bin
  libavcodec-dev libavformat-dev libavutil-dev ffmpeg
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb
  iproute2 binutils valgrind help2man
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-libav
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n qt6-qpa-plugins
  fonts-wqy-microhei
)

# The fuzz programs and the sanitizer builds also need clang and libFuzzer: install-deps.sh fuzz
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libfuzzer-14-dev llvm-14)
fi
# The Windows build (scripts/build-windows.sh): MinGW-w64 with POSIX threads, the tools that
# build the Windows libraries from Debian's source packages, spdlog for the trace library, and
# Wine for its tests: install-deps.sh windows
if [ "${1:-}" = windows ]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             wine wine64 dpkg-dev nasm perl libspdlog-dev libfmt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  # Waits for another apt-get instead of failing on its lock.
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
  $sudo "${apt[@]}" update
  $sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# Built dependencies, cached: a run that finds them costs nothing. The Wayland capture tests
# need this portal backend; without it they fail with the reason.
"$(dirname "$0")/build-portal-backend.sh" >/dev/null \
  || echo "install-deps: the screen-cast portal backend could not be built (see above)" >&2
