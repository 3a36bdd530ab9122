#!/usr/bin/env bash
# The zal tool's commands against a plain read of the same file: each command
# timed over interleaved rounds (the best of them), printed as seconds and as
# a multiple of `zal check`, with its peak memory; then each command's output
# with --threads 1 against the default threads, which must be the same bytes.
# Run by hand, not by CTest.
#
# Usage: bench/bench_tool.sh [FILE] [ROUNDS]
#   FILE    a ZAL file, read from the page cache (default: a file of 2,000,000
#           points on 4 axes made with zal_generate in $TMPDIR, removed after)
#   ROUNDS  rounds of every command (default 3)
# ZAL and ZAL_GENERATE name the binaries (default: the bench build's, or the
# release build's tool where there is no bench build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zal=$root/build/bench/tools/zal/zal
[ -x "$zal" ] || zal=$root/build/release/tools/zal/zal
zal=${ZAL:-$zal}
generate=${ZAL_GENERATE:-$root/build/bench/bench/zal_generate}
rounds=${2:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_tool.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -x "$zal" ]; then
  echo "bench_tool: no tool at $zal (build the release preset, or set ZAL)" >&2
  exit 2
fi
if [ $# -ge 1 ]; then
  file=$1
else
  if [ ! -x "$generate" ]; then
    echo "bench_tool: no generator at $generate (build the bench preset, or set ZAL_GENERATE, or give FILE)" >&2
    exit 2
  fi
  file=$work/points.zal
  "$generate" "$file" 2000000 4 > /dev/null
fi
cat "$file" > /dev/null # into the page cache

# name|arguments (after the tool, before the file); OUT is a file in $work.
commands=(
  "check|check"
  "stats|stats"
  "stats --json|stats --json"
  "select --where|select --where axis0>0 -o /dev/null"
  "csv|csv -o /dev/null"
  "plot density|plot -x axis0 -y axis1 --kind density -o OUT.png"
  "plot histogram|plot -x axis0 -o OUT.png"
)

# One run: its wall time and peak memory in $work/time, as "SECONDS KB".
run() { # ARGUMENTS...
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$zal" "$@" > /dev/null 2> "$work/stderr"; then
    cat "$work/stderr" >&2
    exit 1
  fi
}

declare -A best memory
for ((round = 0; round < rounds; ++round)); do
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    read -r -a words <<< "${entry#*|}"
    words=("${words[@]//OUT/$work/out}")
    run "${words[@]}" "$file"
    read -r seconds kb < "$work/time"
    if [ -z "${best[$name]:-}" ] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
      best[$name]=$seconds
    fi
    if [ -z "${memory[$name]:-}" ] || [ "$kb" -gt "${memory[$name]}" ]; then memory[$name]=$kb; fi
  done
done

echo "file: $file ($(du -m "$file" | cut -f1) MB), best of $rounds rounds, default threads"
printf '%-16s %8s %8s %10s\n' command seconds "x check" "peak MiB"
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  awk -v n="$name" -v s="${best[$name]}" -v c="${best[check]}" -v kb="${memory[$name]}" \
    'BEGIN { printf "%-16s %8.2f %8.2f %10.1f\n", n, s, (c > 0 ? s / c : 0), kb / 1024 }'
done

# The same bytes with one thread and with the default.
same=0 differ=0
for entry in "${commands[@]:1}"; do
  name=${entry%%|*}
  read -r -a words <<< "${entry#*|}"
  for threads in 1 0; do
    out=$work/out$threads
    words_now=("${words[@]//OUT/$out}")
    words_now=("${words_now[@]//\/dev\/null/$out.data}")
    "$zal" --threads "$threads" "${words_now[@]}" "$file" > "$out.stdout" 2> /dev/null
  done
  ok=1
  for suffix in .stdout .data .png; do
    if [ -e "$work/out1$suffix" ] && ! cmp -s "$work/out1$suffix" "$work/out0$suffix"; then ok=0; fi
  done
  rm -f "$work"/out[01].*
  if [ $ok = 1 ]; then same=$((same + 1)); else
    differ=$((differ + 1))
    echo "different bytes with --threads 1 and the default: $name" >&2
  fi
done
echo "outputs with --threads 1 and the default: $same the same, $differ different"
[ $differ = 0 ]
