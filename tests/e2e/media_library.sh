# Sourced by the end-to-end tests: whether the media library in $1 carries media (it encodes
# with libx264) or is the stand-in that only takes the calls.
# The Windows media library (MediaPort.dll beside the programs) is read with objdump. Each
# listing is read whole before it is searched: grep -q stopping early could end the writer with
# SIGPIPE, and under pipefail that would read as "no media".
carries_media() {
  local needed
  if [ -f "$1/MediaPort.dll" ]; then
    needed=$(x86_64-w64-mingw32-objdump -p "$1/MediaPort.dll" 2>/dev/null) || return 1
    grep -q 'DLL Name: libx264' <<<"$needed"
  else
    needed=$(readelf -d "$1/../lib/libMediaPort.so" 2>/dev/null) || return 1
    grep -q 'NEEDED.*libx264' <<<"$needed"
  fi
}
