#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the project's own Wine prefix (made on the
# first run). The build's bin/ folder is on the DLL search path through WINEPATH.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/lumo/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No prompts to install Wine's .NET and HTML engines; no window system.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
fi
exec wine "$@"
