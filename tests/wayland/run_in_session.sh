#!/usr/bin/env bash
# run_in_session.sh BACKEND PROGRAM [ARGS...]: runs PROGRAM inside a headless Wayland desktop
# of its own (headless-session.sh, on a private session bus) with the portal BACKEND:
#   patched  the portal backend built by scripts/build-portal-backend.sh (casts from shared memory)
#   stock    Debian's backend, which refuses to cast without a GPU
#   none     no portal on the bus at all
# Exits 77 (skipped) when the desktop cannot be made here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
backend=$1; shift
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root: sway runs in a user namespace of its own"
for tool in sway pipewire wireplumber foot swaymsg dbus-run-session gdbus dbus-update-activation-environment \
            /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-permission-store; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
timeout 5 unshare --user --map-user=1000 --map-group=1000 true 2>/dev/null || skip "no user namespaces here"
case $backend in
  patched) XDPW=$("$here/../../scripts/build-portal-backend.sh") || { echo "cannot build the portal backend" >&2; exit 1; }
           export XDPW ;;
  stock)   export XDPW=/usr/libexec/xdg-desktop-portal-wlr ;;
  none)    export NO_PORTAL=1 ;;
  *)       echo "unknown backend $backend" >&2; exit 2 ;;
esac
export SETTLE=${SETTLE:-0.5}
# The program runs in the session's own folder: a relative path to it would no longer hold.
program=$1; shift
[ -e "$program" ] && program=$(realpath "$program")
# The desktop and the program get a limit together; the desktop's own waits have theirs.
exec timeout -k 5 120 dbus-run-session --config-file="$here/session-bus.conf" -- \
  "$here/headless-session.sh" "$program" "$@"
