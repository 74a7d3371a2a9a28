#!/usr/bin/env bash
# The test suite under the runtime checkers, as CI runs it after the normal build and tests:
#   address  every test under AddressSanitizer with UndefinedBehaviorSanitizer (build-address/)
#   thread   the tests whose code runs on several threads under ThreadSanitizer (build-thread/):
#            the io thread and its queue, forwarded calls, sessions and connections on it,
#            discovery's receive thread, the blocking waits of connectServer and startMirror,
#            the media port's threads (the X11 capture, the stream and its picture slot included)
#            and the window
#   fuzz     each fuzz program for FUZZ_SECONDS (60) seconds (build-fuzz/, clang)
# Usage: test-sanitized.sh [address] [thread] [fuzz] (all three by default, in that order).
# A checker's report fails the test that produced it; the options and the few suppressions
# (each with its reason) are in cmake/Sanitize.cmake and cmake/sanitize/SanitizerOptions.c.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(address thread fuzz)

# The test programs of the threaded code, and the tests of theirs that ThreadSanitizer runs.
thread_targets=(test_iothread test_session test_tcp test_client_session test_discovery test_mirroring
                test_boxemu test_mediaport test_capture test_frame_slot test_window MediaPort HwEncode mfx_standin
                LumoClient lumobox media_cast)
thread_tests='^(IoThread|ThreadProxy|SessionOverTcp|SessionClose|TcpConnection|StreamSend|SessionTest|Discovery|DiscoveryWithoutGateway|Mirroring|BoxSession|BoxDiscovery|BoxMedia|MediaReceiver|PatternStream|MediaPort|FrameSlot|X11StreamTest|X11Capture|Window)'

run_step() {
  local step=$1 started=$SECONDS
  case "$step" in
    address)
      LUMO_SANITIZE=address ./scripts/test.sh
      ;;
    thread)
      ./scripts/install-deps.sh
      cmake -S . -B build-thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_SANITIZE=thread >/dev/null
      # Only the programs these tests need; a target this tree does not have is left out.
      local known=() target
      local all_targets
      all_targets=$(cmake --build build-thread --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
      for target in "${thread_targets[@]}"; do
        grep -qx "$target" <<<"$all_targets" && known+=("$target")
      done
      cmake --build build-thread -j"$(nproc)" --target "${known[@]}"
      (cd build-thread && ctest --output-on-failure -j"$(nproc)" -R "$thread_tests")
      ;;
    fuzz)
      ./scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
      ;;
    *)
      echo "unknown step '$step': address, thread or fuzz" >&2
      return 2
      ;;
  esac
  echo "== $step: $((SECONDS - started)) s"
}

for step in "${steps[@]}"; do run_step "$step"; done
