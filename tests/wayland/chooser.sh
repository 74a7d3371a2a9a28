#!/bin/sh
# The portal backend's screen chooser in tests, standing in for the person: see headless-session.sh.
# A pick of "slow NAME" makes the person take 2 seconds before choosing NAME.
dir=$1
cat >"$dir/chooser-offered"
echo call >>"$dir/chooser-calls"
pick=$(cat "$dir/chooser-pick" 2>/dev/null)
case $pick in
  "slow "*) sleep 2; pick=${pick#slow } ;;
esac
echo "$pick"
