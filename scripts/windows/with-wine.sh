#!/usr/bin/env bash
# Runs a command with one Wine server kept running throughout, so that each Windows program
# it starts does not pay for a cold start of its own; the server goes when the command ends.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/lumo/wine}
"$(dirname "$0")/wine.sh" cmd /c exit >/dev/null 2>&1 || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
"$@"
