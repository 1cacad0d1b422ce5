#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UBSan
# into build-fuzz/ (or $ZV_FUZZ_BUILD_DIR) and runs each for a fixed time.
#
#   tools/fuzz.sh              every target, 20 s each
#   tools/fuzz.sh 600 dbf ini  the named targets, 600 s each
#
# Seeds are the small files of fuzz/seeds/<target>/, the test fixtures of
# the readers (table below) and, for the archives, the RAR archives shared
# beside the repository (../shared/fixtures/rar, malformed/ among them). Inputs that grow the coverage are kept in
# <build>/corpus/<target>/ for the next run. A crash, a leak, undefined
# behaviour or a time-out stops the script with the input that caused it in
# <build>/artifacts/; it then belongs into tests/fuzz/data/ as a fixture of
# tests/fuzz/regressions_test.cpp, and the reader gets fixed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-20}"
shift || true

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC="${CC:-clang-14}" CXX="${CXX:-clang++-14}" cmake -S "$root" -B "$build" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_SANITIZE=OFF \
  -DCMAKE_PROJECT_zavelix_INCLUDE="$root/fuzz/fuzz.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target zv_fuzz

# The test fixtures each target starts from: find(1) conditions below tests/.
# A prefix byte picks the reader where one target serves several.
declare -A FIXTURES=(
  [dbf]="-iname *.dbf"
  [invoices]="-iname *.ahn -o -iname *.nkl -o -iname *.dbf"
  [order_packet]="-iname *.ORD -o -iname *.SUP -o -iname *.PLT -o -iname *.NSP -o -iname *.xml"
  [ini]="-iname *.ini"
  [ftp_listing]="-iname *.listing"
  [json]="-iname *.json"
  [archive]="-iname *.zip -o -iname *.rar"
  [spreadsheet]="-iname *.csv"
  [farmacentr]="-iname *.dbf"
)
# Prefix byte of a fixture for targets that choose their reader by it.
prefix_of() {
  case "$1:${2##*.}" in
    invoices:ahn) printf '\x00' ;;
    invoices:nkl) printf '\x01' ;;
    invoices:dbf) printf '\x02' ;;
    archive:zip) printf '\x00' ;;
    farmacentr:dbf) printf '\x00' ;;
    archive:rar) printf '\x01' ;;
    json:*) printf "\\$(printf '%03o' "$((RANDOM % 7))")" ;;
  esac
}

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in "$build"/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
fi

# Scratch files of the targets; a memory file system spares the disk.
scratch="$build/scratch"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch="/dev/shm"
mkdir -p "$build/artifacts" "$build/scratch"
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/seeds/$t" ]; then cp -n "$root/fuzz/seeds/$t"/* "$corpus"/ 2>/dev/null || true; fi
  # Inputs fuzzing found earlier (tests/fuzz/data/<target>_*.bin) stay seeds.
  for f in "$root/tests/fuzz/data/${t}"_*.bin; do [ -f "$f" ] && cp "$f" "$corpus/"; done
  if [ -n "${FIXTURES[$t]:-}" ]; then
    # shellcheck disable=SC2086
    while IFS= read -r -d '' f; do
      name="fixture_$(basename "$f")"
      { prefix_of "$t" "$f"; cat "$f"; } >"$corpus/$name"
      # Every DBF table also goes to the other adapters that read tables.
      if [ "$t" = invoices ] && [[ "$f" == *.dbf ]]; then
        for p in 3 4 5 6; do { printf "\\x0$p"; cat "$f"; } >"$corpus/${name}_$p"; done
      fi
    done < <(set -f; find "$root/tests" -path '*/data/*' -type f \( ${FIXTURES[$t]} \) -print0)
  fi
  # Archives made by real packers and those that broke RAR readers in the
  # past, shared beside the repository; the two that unpack to tens and
  # hundreds of megabytes, and the one whose decoding spins for seconds
  # before its small entry comes out, would only run into the time-out (the
  # tests read all three).
  shared_rar="$root/../shared/fixtures/rar"
  if [ "$t" = archive ] && [ -d "$shared_rar" ]; then
    while IFS= read -r -d '' f; do
      case "$(basename "$f")" in rar4_ppmd_241MB.rar | rar4_multi_lzss_blocks.rar | rar4_unbound_staticdata.rar) continue ;; esac
      { printf '\x01'; cat "$f"; } >"$corpus/shared_$(basename "$(dirname "$f")")_$(basename "$f")"
    done < <(find "$shared_rar" -type f -name '*.rar' -print0)
  fi
  log="$build/fuzz_$t.log"
  echo "=== fuzz_$t: $seconds s, $(ls "$corpus" | wc -l) inputs to start from"
  # A damaged archive can make libarchive ask for an impossible amount of
  # memory (a length of 2^63): malloc answers NULL, as in production, and
  # the reader must refuse the archive.
  if ! TMPDIR="$scratch" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1" \
      "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/${t}_" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$t FAILED; input in $build/artifacts/"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=("fuzz_$t: $runs runs, $rate/s, coverage $cov, $added new inputs")
done
printf '%s\n' "${summary[@]}"
