#!/usr/bin/env bash
# Sets up the machine, builds and runs every test. Then, unless
# ZV_SANITIZE=0, builds again with AddressSanitizer and UBSan and runs the
# tests once more. Then, unless ZV_FUZZ=0, runs every fuzz target for
# ZV_FUZZ_SECONDS (default 20) seconds (tools/fuzz.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"

export LC_ALL=C.UTF-8
ZV_BUILD_DIR="$root/build" bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=OFF
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

if [ "${ZV_SANITIZE:-1}" != "0" ]; then
  ZV_BUILD_DIR="$root/build-asan" bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BENCH=OFF
  # LeakSanitizer's tracer now and then crashes at exit ("Tracer caught signal
  # 11") while the embedded database engine's threads stop, on a loaded machine;
  # a test that fails so gets one more run. A real fault fails both.
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2)
fi

if [ "${ZV_FUZZ:-1}" != "0" ]; then
  bash "$root/tools/fuzz.sh" "${ZV_FUZZ_SECONDS:-20}"
fi
