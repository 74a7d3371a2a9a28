# Sourced by the end-to-end tests: whether the media library in $1 carries media (it encodes
# with libx264) or is the stand-in that only takes the calls.
carries_media() { readelf -d "$1/../lib/libMediaPort.so" 2>/dev/null | grep -q 'NEEDED.*libx264'; }
