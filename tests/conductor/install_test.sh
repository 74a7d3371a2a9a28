#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there, that the programs start
# from it with nothing but their RPATH to find their libraries, and that LumoClient run from
# any folder finds its files in the user's folder, filled from the installed share/LumoClient.
set -euo pipefail
. "$(dirname "$0")/../common/box.sh"
build=$1
scratch=$(mktemp -d)
prefix=$scratch/prefix
box=""
cleanup() { [ -n "$box" ] && kill "$box" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$scratch"/*.log; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/ConductorIntf.h include/MediaPortIntf.h include/StreamProfile.h include/ResultCodes.h include/H264Encoder.h \
         lib/libConductor.so lib/libHwEncode.so lib/libMediaPort.so lib/libOrvTrace.so \
         bin/LumoClient bin/lumobox share/LumoClient/LumoClient.ini share/LumoClient/log.properties \
         share/man/man1/LumoClient.1 share/bash-completion/completions/LumoClient; do
  [ -e "$prefix/$f" ] || fail "missing: $f"
done
# The shipped files are data, not programs.
for f in bin/LumoClient.ini bin/log.properties; do [ ! -e "$prefix/$f" ] || fail "$f installed into bin/"; done
# The test equipment is not shipped.
# (Each listing is read whole before it is searched: under pipefail, grep -q stopping at the first
# match can end the writer with SIGPIPE and fail the pipeline after a match.)
[ -z "$(find "$prefix" -name 'libmfx-gen*')" ] || fail "the Media SDK stand-in was installed"
for program in "$prefix/bin/LumoClient" "$prefix/bin/lumobox"; do
  env -u LD_LIBRARY_PATH "$program" --help >/dev/null || fail "$program does not start"
done
libraries=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/LumoClient") || fail "ldd cannot read LumoClient"
grep -q "$prefix/bin/../lib/libConductor.so\|$prefix/lib/libConductor.so" <<<"$libraries" \
  || fail "LumoClient does not find the installed libConductor.so"
# The manual page is the program's own help: every option it lists is in the page.
for option in $(env -u LD_LIBRARY_PATH "$prefix/bin/LumoClient" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$(printf '%s' "$option" | sed 's/-/\\\\-/g')" "$prefix/share/man/man1/LumoClient.1" \
    || fail "the manual page does not mention $option"
done
env -u LD_LIBRARY_PATH "$prefix/bin/LumoClient" --version >"$scratch/version.log"
grep -q "^LumoClient [0-9]" "$scratch/version.log" || fail "no version of LumoClient"
grep -q "libConductor.so [0-9.]* ($prefix/bin/../lib/libConductor.so\|libConductor.so [0-9.]* ($prefix/lib/libConductor.so" \
  "$scratch/version.log" || fail "--version does not name the loaded libConductor.so"

# A box on free ports, played by the installed emulator (it needs no files).
"$prefix/bin/lumobox" --pin 2468 --port 0 --discovery-port 0 >"$scratch/box.log" 2>&1 &
box=$!
port=$(box_port "$scratch/box.log" "$box")
[ -n "$port" ] || fail "the box did not start"

# A new user, in a folder that holds nothing.
home=$scratch/home
mkdir -p "$home" "$scratch/elsewhere"
client() { (cd "$scratch/elsewhere" && env -u LD_LIBRARY_PATH -u XDG_DATA_HOME HOME="$home" LUMO_PIN=2468 "$@"); }
set +e
client "$prefix/bin/LumoClient" mirror --box "127.0.0.1:$port" --seconds 1 >"$scratch/client.log" 2>&1
code=$?
set -e
[ "$code" = 0 ] || fail "mirror from another folder ended with $code"
data=$home/.local/share/LumoClient
for f in LumoClient.ini log.properties lumo_pcclient.log; do [ -f "$data/$f" ] || fail "no $f in $data"; done
[ -z "$(ls -A "$scratch/elsewhere")" ] || fail "files were written into the current folder"
# A quiet terminal: the run's own lines, no trace.
grep -q "ended: stopped after 1 second" "$scratch/client.log" || fail "the run did not end as asked"
if grep -q "ACE init\|\[INFO \]\|\[DEBUG\]\|\[ERROR\]\|(cm::\|(Conductor::" "$scratch/client.log"; then
  fail "trace lines on the terminal"
fi
grep -q "ACE init" "$data/lumo_pcclient.log" || fail "ACE's lines are not in the trace file"

# A person's edit stays, and a value that cannot be encoded is refused naming file and folder.
sed -i 's/^framerate=10$/framerate=-1/' "$data/LumoClient.ini"
set +e
client "$prefix/bin/LumoClient" mirror --box "127.0.0.1:$port" --seconds 1 >"$scratch/client.log" 2>&1
code=$?
set -e
[ "$code" = 8 ] || fail "an unusable profile ended with $code, not 8"
grep -q "LumoClient.ini in $data: \[Screensharing\] framerate=-1" "$scratch/client.log" || fail "no clear refusal"
grep -q "^framerate=-1$" "$data/LumoClient.ini" || fail "the person's edit was replaced"

# XDG_DATA_HOME and --folder choose other folders.
client env XDG_DATA_HOME="$scratch/xdg" "$prefix/bin/LumoClient" mirror --box "127.0.0.1:$port" --seconds 1 \
  >"$scratch/client.log" 2>&1 || fail "mirror with XDG_DATA_HOME ended with $?"
[ -f "$scratch/xdg/LumoClient/LumoClient.ini" ] || fail "XDG_DATA_HOME was not used"
client "$prefix/bin/LumoClient" mirror --folder "$scratch/chosen" --box "127.0.0.1:$port" --seconds 1 \
  >"$scratch/client.log" 2>&1 || fail "mirror with --folder ended with $?"
[ -f "$scratch/chosen/lumo_pcclient.log" ] || fail "--folder was not used"
echo "install tree: passed"
