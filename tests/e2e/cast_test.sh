#!/usr/bin/env bash
# End to end on one machine: LumoClient and libConductor against lumobox over loopback, in a
# network namespace of the test's own when it may make one (then the fixed discovery ports
# cannot clash with anything). Usage: cast_test.sh BIN_DIR
set -euo pipefail
. "$(dirname "$0")/../common/box.sh"
bin=$1
# LUMO_E2E_NO_NAMESPACE=1 stays on the machine's loopback: a client under Wine gets its sockets
# from the Wine server, which lives outside any namespace made here.
if [ -z "${LUMO_E2E_NO_NAMESPACE:-}" ] && [ "${LUMO_E2E_INSIDE:-}" != 1 ] && [ "$(id -u)" = 0 ] &&
   unshare -n true 2>/dev/null; then
  exec env LUMO_E2E_INSIDE=1 unshare -n "$0" "$@"
fi
if [ "${LUMO_E2E_INSIDE:-}" = 1 ]; then ip link set lo up; fi

# LUMO_CLIENT (a command, split at spaces) and LUMO_BOX name other programs to run, such as
# the Windows client under Wine against this system's box.
read -ra client <<<"${LUMO_CLIENT:-$bin/LumoClient}"
boxprog=${LUMO_BOX:-$bin/lumobox}
[ -x "$boxprog" ] || { echo "no box program at $boxprog"; exit 77; }
work=$(mktemp -d)
cleanup() { [ -n "${box:-}" ] && kill "$box" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp "$bin/LumoClient.ini" "$bin/log.properties" "$work/"
cd "$work"
fail() { echo "FAIL: $*"; echo "--- box"; cat box.log; echo "--- client"; cat client.log 2>/dev/null; exit 1; }
# The box prints what it receives on its own thread: give it a moment to catch up.
box_saw() { for _ in $(seq 300); do grep -q "$1" box.log && return 0; sleep 0.1; done; return 1; }

# A box with an access code, on free ports (or the real ones inside the namespace).
if [ "${LUMO_E2E_INSIDE:-}" = 1 ]; then ports=(--port 8088 --discovery-port 8089); else ports=(--port 0 --discovery-port 0); fi
"$boxprog" --pin 2468 --name "Meeting Room" "${ports[@]}" >box.log 2>&1 &
box=$!
port=$(box_port box.log)
[ -n "$port" ] || fail "the box did not start"

# A cast: logged in, streaming, full screen, stopped after the time asked.
LUMO_PIN=2468 "${client[@]}" mirror --box "127.0.0.1:$port" --mode 2 --fullscreen --seconds 2 >client.log 2>&1 \
  || fail "mirror ended with $?"
for line in "logged in to box 127.0.0.1:$port" "streaming to box 127.0.0.1:$port" "ended: stopped after 2 seconds"; do
  grep -q "$line" client.log || fail "client did not say: $line"
done
for line in "recv LoginRqst (412 bytes)" "login accepted" "recv SetupCallRqst (1936 bytes) call \[7:1\]" \
            "recv ConnectCallRqst (1200 bytes)" "recv ModifyCallRqst (1200 bytes)" "recv HangupCallRqst (36 bytes)"; do
  box_saw "$line" || fail "box did not see: $line"
done
grep -q 2468 box.log client.log lumo_pcclient.log && fail "the access code appears in an output"

# The code leaves the client's environment as soon as it is read: nothing that reads the
# process's environment later (a process listing, a core file) finds it there.
if [ -z "${LUMO_CLIENT:-}" ]; then
  # A log of its own: the first cast's "streaming" line in client.log could be read before this
  # run empties the file, and the environment read before the client has even started.
  LUMO_PIN=2468 "${client[@]}" mirror --box "127.0.0.1:$port" --seconds 3 >client2.log 2>&1 &
  caster=$!
  for _ in $(seq 300); do grep -q "streaming to box" client2.log && break; sleep 0.1; done
  environment=$(tr '\0' '\n' <"/proc/$caster/environ")
  set +e
  wait "$caster"
  code=$?
  set -e
  cat client2.log >>client.log
  [ "$code" = 0 ] || fail "the second cast ended with $code"
  grep -q "streaming to box" client2.log || fail "the second cast did not stream"
  grep -q 2468 <<<"$environment" && fail "the access code is still in the client's environment"
fi

# A wrong code: refused, and said so.
set +e
LUMO_PIN=1111 "${client[@]}" mirror --box "127.0.0.1:$port" --seconds 1 >client.log 2>&1
code=$?
set -e
[ "$code" = 4 ] || fail "wrong access code exited with $code, not 4"
grep -q "refused" client.log || fail "no refusal told"

# Discovery asks the box on loopback (the box answers on the fixed discovery port only in
# the namespace).
if [ "${LUMO_E2E_INSIDE:-}" = 1 ]; then
  "${client[@]}" discover --probe 127.0.0.1 --seconds 1 >client.log 2>&1 || fail "discover ended with $?"
  grep -q "Meeting Room" client.log || fail "the box was not found"
fi
echo "cast end to end: passed"
