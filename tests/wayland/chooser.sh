#!/bin/sh
# The portal backend's screen chooser in tests, standing in for the person: see headless-session.sh.
dir=$1
cat >"$dir/chooser-offered"
echo call >>"$dir/chooser-calls"
cat "$dir/chooser-pick" 2>/dev/null
