# Sourced by the shell tests that run lumobox.

# box_port LOG [PID]: the session port of the box whose output is LOG, once it says it listens;
# 30 s at most, or until PID ends. Prints nothing when the box never says so.
box_port() {
  local _
  for _ in $(seq 300); do
    grep -q "session service on" "$1" 2>/dev/null && break
    [ -z "${2:-}" ] || kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  sed -n 's/^session service on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1"
}

# box_wait_decoded LOG COUNT PID: waits until the box whose output is LOG has decoded more than
# COUNT pictures, 60 s at most, or until PID (the casting client) ends. A count, not a time,
# since a loaded machine encodes fewer pictures a second. (The box reports each second what it
# decoded in it.)
box_wait_decoded() {
  local _ decoded
  for _ in $(seq 600); do
    decoded=$(sed -n 's/^media: \([0-9]*\) pictures .*/\1/p' "$1" | awk '{ n += $1 } END { print n + 0 }')
    [ "$decoded" -gt "$2" ] && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
