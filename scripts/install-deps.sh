#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libace-dev libboost-dev libmfx-dev libyuv-dev liblog4cxx-dev libx264-dev
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev
  libavcodec-dev libavformat-dev libavutil-dev ffmpeg
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb
  iproute2 binutils
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
# Waits for another apt-get instead of failing on its lock.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
$sudo "${apt[@]}" update
$sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
