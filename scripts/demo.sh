#!/usr/bin/env bash
# Builds everything and runs the main job on an example file: a summary, a
# validity check and a scatter plot (written to build/cells.svg).
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf '== %s\n' "$*" >&2; }
say "installing what the build needs (Debian packages, where missing)"
scripts/setup.sh
say "configuring (build/release)"
cmake --preset release >/dev/null
say "building with $(nproc) jobs; the first build takes a minute or two"
cmake --build --preset release -j "$(nproc)" >/dev/null
zal=build/release/tools/zal/zal
say "built $zal"
set -x
"$zal" info examples/cells.zal
"$zal" check examples/cells.zal examples/periodic.zal examples/minimal.zal
"$zal" plot examples/cells.zal -x x -y y -o build/cells.svg
{ set +x; } 2>/dev/null
say "wrote build/cells.svg"
say "to call the tool as zal: export PATH=\"$PWD/build/release/tools/zal:\$PATH\""
