#!/usr/bin/env bash
# Builds everything and runs the main job: builds a data set in a small C
# program, queries and prints it, and writes it as a ZAL file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
build/release/examples/build_points
