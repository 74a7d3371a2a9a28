#!/usr/bin/env bash
# Brings up a headless Wayland desktop with screen casting through the desktop portal, runs a
# command inside it, and takes everything down again. Run it inside its own session bus:
#   dbus-run-session --config-file=session-bus.conf -- headless-session.sh CMD...
# CMD runs in WL_DIR with WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR and WL_DIR set, the portal answers on
# the bus (unless NO_PORTAL=1), XDPW_PID and XDP_PID name the portal backend's and the portal's
# processes.
# The portal's chooser is chooser.sh: it records the outputs it was offered in
# $WL_DIR/chooser-offered, counts its calls in $WL_DIR/chooser-calls and picks the output
# named in $WL_DIR/chooser-pick (HEADLESS-1 at first; empty: the person cancels; "slow NAME":
# after 2 seconds).
# Environment: XDPW (portal backend program), NO_PORTAL (1: neither backend nor portal),
#              SETTLE (seconds, 1), WL_DIR (work folder; by default a temporary one, removed
#              at the end unless WL_DIR_KEEP is set).
# Every wait has a limit; the command's own limit is the caller's (ctest, timeout).
set -u
here=$(cd "$(dirname "$0")" && pwd)
owned=""
[ -z "${WL_DIR:-}" ] && [ -z "${WL_DIR_KEEP:-}" ] && owned=1
dir=${WL_DIR:-$(mktemp -d -t wayland-XXXX)}
mkdir -p "$dir/home/.config/xdg-desktop-portal-wlr" "$dir/run" "$dir/logs" && chmod 700 "$dir/run"
export WL_DIR=$dir HOME=$dir/home XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/home/.config
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
# The backend hands out restore tokens only when told that it may keep them.
export XDPW_PERSIST_MODE=permanent
unset DISPLAY WAYLAND_DISPLAY
printf 'output HEADLESS-1 mode 1920x1080@60Hz position 0,0\noutput * bg #336699 solid_color\ndefault_border none\n' >"$dir/sway.conf"
printf '[screencast]\nmax_fps=60\nchooser_type=dmenu\nchooser_cmd=%s %s\n' "$here/chooser.sh" "$dir" \
  >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
echo HEADLESS-1 >"$dir/chooser-pick"
pids=()
stop_all() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  # Give each a moment, then make sure: nothing may outlive the session.
  for _ in $(seq 50); do
    alive=0; for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break; sleep 0.02
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "$owned" ] && rm -rf "$dir"
}
trap stop_all EXIT
trap 'exit 143' TERM INT
wait_for() {  # wait_for TRIES COMMAND...: 20 ms apart
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.02; done
  return 1
}
# sway refuses to run as root: give it a user namespace of its own.
unshare --user --map-user=1000 --map-group=1000 -- sway -c "$dir/sway.conf" >"$dir/logs/sway.log" 2>&1 & pids+=($!)
wait_for 250 sh -c 'ls "$XDG_RUNTIME_DIR"/sway-ipc.* >/dev/null 2>&1'
export WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v lock | head -1)
export SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.* 2>/dev/null | head -1)
[ -n "$WAYLAND_DISPLAY" ] || { echo "sway did not start: $(tail -3 "$dir/logs/sway.log")" >&2; exit 1; }
pipewire >"$dir/logs/pipewire.log" 2>&1 & pids+=($!)
wait_for 250 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "pipewire did not start" >&2; exit 1; }
wireplumber >"$dir/logs/wireplumber.log" 2>&1 & pids+=($!)   # without it no frame ever arrives
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR \
  XDG_CONFIG_HOME SWAYSOCK HOME XDPW_PERSIST_MODE
if [ "${NO_PORTAL:-0}" != 1 ]; then
  "${XDPW:-/usr/libexec/xdg-desktop-portal-wlr}" -l DEBUG >"$dir/logs/xdpw.log" 2>&1 & pids+=($!)
  export XDPW_PID=$!
  gdbus wait --session --timeout 10 org.freedesktop.impl.portal.desktop.wlr || { echo "portal backend not on the bus" >&2; exit 1; }
  # The portal keeps what restore tokens stand for in the permission store.
  /usr/libexec/xdg-permission-store >"$dir/logs/permission-store.log" 2>&1 & pids+=($!)
  gdbus wait --session --timeout 10 org.freedesktop.impl.portal.PermissionStore || { echo "permission store not on the bus" >&2; exit 1; }
  /usr/libexec/xdg-desktop-portal -v >"$dir/logs/xdp.log" 2>&1 & pids+=($!)
  export XDP_PID=$!
  gdbus wait --session --timeout 10 org.freedesktop.portal.Desktop || { echo "portal not on the bus" >&2; exit 1; }
fi
# Something that changes on screen all the time.
foot sh -c 'while :; do date +%T.%N; sleep 0.05; done' >"$dir/logs/foot.log" 2>&1 & pids+=($!)
sleep "${SETTLE:-1}"
# The work folder is the client's folder: what the program keeps there goes with the session.
cd "$dir" && "$@"
