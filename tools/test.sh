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
# The crash sweep's own count, which ctest keeps only in its log.
grep -hE "^(crash sweep|posting window):" "$root/build/Testing/Temporary/LastTest.log" || true

if [ "${ZV_SANITIZE:-1}" != "0" ]; then
  ZV_BUILD_DIR="$root/build-asan" bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BENCH=OFF
  # LeakSanitizer's tracer can crash at the exit of a test that passed ("Tracer
  # caught signal 11") while the embedded database engine's threads stop. When
  # that is the only fault of the failed tests, they run again without the leak
  # check; any sanitizer report fails the run.
  asan="$root/build-asan"
  # A damaged archive can make libarchive ask for an impossible amount of
  # memory (a link said to be 2^63 bytes long); malloc answers NULL there, as
  # in production, and the archive is refused, instead of AddressSanitizer
  # stopping the process.
  export ASAN_OPTIONS=allocator_may_return_null=1
  if ! (cd "$asan" && ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=1 ctest --output-on-failure -j"$(nproc)"); then
    log="$asan/Testing/Temporary/LastTest.log"
    grep -hE "^(crash sweep|posting window):" "$log" || true
    if grep -qE "detected memory leaks|ERROR: AddressSanitizer|runtime error:|\[  FAILED  \]" "$log" ||
       ! grep -q "Tracer caught signal" "$log"; then
      exit 1
    fi
    (cd "$asan" && ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ctest --output-on-failure --rerun-failed)
  else
    grep -hE "^(crash sweep|posting window):" "$asan/Testing/Temporary/LastTest.log" || true
  fi
fi

if [ "${ZV_FUZZ:-1}" != "0" ]; then
  bash "$root/tools/fuzz.sh" "${ZV_FUZZ_SECONDS:-20}"
fi
