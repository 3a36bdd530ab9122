#!/usr/bin/env bash
# Checks every shell script with shellcheck, then builds everything in release
# mode and runs the whole test suite.
# DAVEDA_WERROR=ON makes every warning an error, as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/shellcheck.sh
jobs=$(nproc)
cmake --preset release -DDAVEDA_WERROR="${DAVEDA_WERROR:-OFF}" >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
