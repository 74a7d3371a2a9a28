#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there and that the programs
# start from it, with nothing but their RPATH to find their libraries.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/ConductorIntf.h include/MediaPortIntf.h include/StreamProfile.h include/H264Encoder.h \
         lib/libConductor.so lib/libHwEncode.so lib/libMediaPort.so lib/libOrvTrace.so \
         bin/LumoClient bin/lumobox bin/LumoClient.ini bin/log.properties; do
  [ -e "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
# The test equipment is not shipped.
if find "$prefix" -name 'libmfx-gen*' | grep -q .; then echo "the Media SDK stand-in was installed"; exit 1; fi
for program in "$prefix/bin/LumoClient" "$prefix/bin/lumobox"; do
  env -u LD_LIBRARY_PATH "$program" --help >/dev/null || { echo "$program does not start"; exit 1; }
done
ldd "$prefix/bin/LumoClient" | grep -q "$prefix/bin/../lib/libConductor.so\|$prefix/lib/libConductor.so" \
  || { echo "LumoClient does not find the installed libConductor.so"; ldd "$prefix/bin/LumoClient"; exit 1; }
echo "install tree: passed"
