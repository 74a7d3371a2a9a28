# Sourced by the end-to-end tests: whether the media library in $1 carries media (it encodes
# with libx264) or is the stand-in that only takes the calls.
# The Windows media library (MediaPort.dll beside the programs) is read with objdump.
carries_media() {
  if [ -f "$1/MediaPort.dll" ]; then
    # grep reads to the end: with pipefail an early exit would fail objdump's write.
    x86_64-w64-mingw32-objdump -p "$1/MediaPort.dll" 2>/dev/null | grep 'DLL Name: libx264' >/dev/null
  else
    readelf -d "$1/../lib/libMediaPort.so" 2>/dev/null | grep -q 'NEEDED.*libx264'
  fi
}
