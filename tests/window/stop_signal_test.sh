#!/usr/bin/env bash
# LumoClient's window closes cleanly on a termination signal. It broadcasts its discovery
# probe when it opens, so it runs in a network namespace of its own.
set -u
bin=$1
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "skipped: needs a network namespace of its own (root)"
  exit 77
fi
exec unshare -n bash -c '
  set -u
  ip link set lo up
  cd "$1"
  config=$(mktemp -d)
  trap "rm -rf $config" EXIT
  XDG_CONFIG_HOME=$config XDG_DATA_HOME=$config QT_QPA_PLATFORM=offscreen ./LumoClient > "$config/out" 2>&1 &
  pid=$!
  sleep 1
  kill -TERM $pid
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "LumoClient did not end within 10 seconds of the signal"
    kill -KILL $pid
    exit 1
  fi
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || { echo "LumoClient ended with $rc"; cat "$config/out"; exit 1; }
  echo "ended cleanly"
' bash "$bin"
