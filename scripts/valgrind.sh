#!/usr/bin/env bash
# Runs every test executable of a build under valgrind memcheck: an invalid
# access or a leak fails. scripts/valgrind.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
export DAVEDA_LONG_LINE_BYTES=$((16 << 20))
run() {
  local test=$1
  if valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      "$test" --gtest_brief=1 >"/tmp/$(basename "$test").valgrind.log" 2>&1; then
    echo "valgrind ok: $(basename "$test")"
  else
    echo "valgrind FAILED: $(basename "$test")"
    tail -40 "/tmp/$(basename "$test").valgrind.log"
    return 1
  fi
}
export -f run
# The inner shell expands "$1", not this one. test_tool_streaming is left to
# the sanitizer builds: it takes a million points through the tool's threads
# and muparser's spinning OpenMP threads, which valgrind runs one at a time,
# for tens of minutes.
# shellcheck disable=SC2016
find "$build/tests" -maxdepth 1 -type f -executable -name 'test_*' ! -name test_c_api ! -name test_tool_streaming -print0 |
  xargs -0 -P "$(nproc)" -I{} bash -c 'run "$1"' run {}
valgrind --quiet --error-exitcode=99 --leak-check=full "$build/tests/test_c_api" >/dev/null
echo "valgrind ok: test_c_api"
mapfile -t targets < fuzz/targets
for target in "${targets[@]}"; do
  kept=()
  [ -d "fuzz/regressions/$target" ] && kept=("fuzz/regressions/$target")
  valgrind --quiet --error-exitcode=99 --leak-check=full "$build/tests/replay_$target" "fuzz/corpus/$target" \
    "${kept[@]}" >/dev/null
  echo "valgrind ok: replay_$target"
done
