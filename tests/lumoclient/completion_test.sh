#!/usr/bin/env bash
# The bash completion offers each command's options and nothing of another command's.
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
# shellcheck disable=SC1090
source "$1"
complete_line() {  # the words typed so far, the last one being completed
  COMP_WORDS=(LumoClient "$@")
  COMP_CWORD=$#
  _LumoClient
  echo "${COMPREPLY[*]}"
}
check() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$expected" ] || { echo "FAIL: LumoClient $* -> '$got', expected '$expected'"; exit 1; }
}
check "discover" d
check "mirror" mi
check "--help --version" --
check "--seconds --probe --folder --help" discover --
check "--box --mode --fullscreen --seconds --pin-file --reconnect --folder --help" mirror --
check "--reconnect" mirror --box 10.0.0.7 --rec
check "1 2 3" mirror --mode ""
check "" mirror --box ""
check "" discover --rec
echo "completion: passed"
