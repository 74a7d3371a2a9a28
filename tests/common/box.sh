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

# box_hang_up_after LOG COUNT PID: once the box whose commands go to descriptor 3 has decoded
# more than COUNT pictures (or PID, the casting client, ended), the box hangs the call up; the
# client's exit code is left in client_code.
box_hang_up_after() {
  box_wait_decoded "$1" "$2" "$3" || true
  echo hangup >&3
  client_code=0
  wait "$3" || client_code=$?
}

# box_quit PID: the box whose commands go to descriptor 3 quits; waits for it (30 s at most)
# and returns its exit status.
box_quit() {
  local _
  echo quit >&3
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  wait "$1"
}
