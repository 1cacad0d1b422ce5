#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $ZV_BUILD_DIR).
# Extra arguments go to CMake, e.g. -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
