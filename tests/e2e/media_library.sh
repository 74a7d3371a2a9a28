# Sourced by the end-to-end tests: whether the media library in $1 carries media (it encodes
# with libx264) or is the stand-in that only takes the calls.
# (The listing is read whole first: grep -q stopping early could end readelf with SIGPIPE, and
# under pipefail that would read as "no media".)
carries_media() {
  local needed
  needed=$(readelf -d "$1/../lib/libMediaPort.so" 2>/dev/null) || return 1
  grep -q 'NEEDED.*libx264' <<<"$needed"
}
