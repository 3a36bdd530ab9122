#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a bounded
# time, all at once: scripts/fuzz.sh [SECONDS_EACH]. A crash, a leak or a
# sanitizer report fails the run; its input is left in build/fuzz/findings/
# (keep it, under a name that says what it shows, in fuzz/regressions/TARGET/).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

findings=build/fuzz/findings
mkdir -p "$findings"
# A target may use this much memory, in one allocation or in all together.
limit_mb=2048
# A single request of more than half of it fails (the library must cope with
# that) as it would on a smaller machine, rather than be reported as running
# out of memory: one block granted, with its shadow and ASan's quarantine, stays
# under the limit, so an out-of-memory report means memory piled up.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=$((limit_mb / 2)):detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mapfile -t targets < fuzz/targets
pids=()
for target in "${targets[@]}"; do
  work=build/fuzz/corpus-$target
  mkdir -p "$work"
  # A target's own words where it has them (fuzz/TARGET.dict), else the format's.
  dict=fuzz/zal.dict
  [ -f "fuzz/$target.dict" ] && dict=fuzz/$target.dict
  # Kept findings, where the target has any, seed it too.
  kept=()
  [ -d "fuzz/regressions/$target" ] && kept=("fuzz/regressions/$target")
  "build/fuzz/fuzz/fuzz_$target" -dict="$dict" -max_total_time="$seconds" -malloc_limit_mb="$limit_mb" \
    -rss_limit_mb="$limit_mb" -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work" "fuzz/corpus/$target" "${kept[@]}" \
    >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{print $2}') runs," \
      "$(grep -E 'DONE|cov:' "build/fuzz/$target.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
  else
    echo "fuzz_$target FAILED:"
    tail -40 "build/fuzz/$target.log"
    status=1
  fi
done
exit $status
