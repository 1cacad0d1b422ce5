#!/usr/bin/env bash
# Sets up the machine, builds the program and runs its main job once on a
# demo installation under demo/ (embedded database, sample supplier files),
# then shows what the run produced.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
ZV_BUILD_DIR="$root/build-release" bash "$root/tools/build.sh" -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF

demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo/bin" "$demo/appdata"
cp "$root/build-release/zavelix" "$demo/bin/zavelix"
cat > "$demo/bin/TivDB.ini" <<INI
[Paths]
AppData=$demo/appdata
INI

echo "== Running $demo/bin/zavelix"
"$demo/bin/zavelix"
echo
echo "== Log"
cat "$demo"/appdata/TIV/zavelix/Log/*.log
