#!/usr/bin/env bash
# Long crash sweep by hand: kills the real program N times (default 200) at
# instants spread over a run of a full installation, restarting it after each
# kill (the peers taking their files in between), and checks that no document
# is lost, doubled or half-written. CI runs a short sweep as part of the tests
# (test_crash: 40 kills over every slot, and kills right after each handoff).
#
#   tools/crash_sweep.sh 500            # build/ must hold a built tree
#   ZV_BUILD_DIR=build-asan tools/crash_sweep.sh 100
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZV_BUILD_DIR:-$root/build}"
cmake --build "$build" -j"$(nproc)" --target test_crash
ZV_CRASH_KILLS="${1:-200}" "$build/tests/test_crash"
