#!/usr/bin/env bash
# Builds everything and runs the main job on an example file: a summary, a
# validity check and a scatter plot (written to build/cells.svg).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
zal=build/release/tools/zal/zal
set -x
"$zal" info examples/cells.zal
"$zal" check examples/cells.zal examples/periodic.zal examples/minimal.zal
"$zal" plot examples/cells.zal -x x -y y -o build/cells.svg
