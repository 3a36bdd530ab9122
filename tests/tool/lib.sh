#!/usr/bin/env bash
# What the end-to-end checks of the zal tool share (each CMD.sh of tests/tool
# sources it): the tool, a scratch directory, expect and same_file, and the
# count that finish reports. Usage of a script: CMD.sh ZAL_BINARY SOURCE_DIR
set -u
zal=$(realpath "$1")
src=$(realpath "$2")
# shellcheck disable=SC2034  # used by the scripts that source this file
data=$src/tests/data
# shellcheck disable=SC2034  # used by the scripts that source this file
examples=$src/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
# The temporary files that writes left in the scratch directory, one a line.
leftovers() {
  local file
  for file in .zal-*; do
    if [ -e "$file" ]; then printf '%s\n' "$file"; fi
  done
}

# expect CODE "STDOUT" "STDERR" -- ARGS...: runs zal and compares all three.
expect() {
  local code=$1 out=$2 err=$3
  shift 4
  "$zal" "$@" >stdout.txt 2>stderr.txt
  local rc=$?
  local got_out got_err
  got_out=$(cat stdout.txt)
  got_err=$(cat stderr.txt)
  if [ "$rc" != "$code" ]; then fail "zal $* exited $rc, expected $code (stderr: $got_err)"; return; fi
  if [ "$out" != "*" ] && [ "$got_out" != "$out" ]; then fail "zal $*: stdout was [$got_out], expected [$out]"; return; fi
  if [ "$err" != "*" ] && [ "$got_err" != "$err" ]; then fail "zal $*: stderr was [$got_err], expected [$err]"; return; fi
  pass
}

same_file() {
  if cmp -s "$1" "$2"; then pass; else fail "$1 differs from $2"; diff "$1" "$2" | head -5; fi
}

printf 'ZAL 1.0 Layout Dimensions=0\n' > zero.zal
printf 'ZAL 1.0\nLayout\n  Dimensions=1\n    Axis: n Scalar Integer [0 5] [0 5]\n  End Dimensions\nEnd Layout\nData (1 Records)\n  9\nEnd Data\n' > outside.zal

# shellcheck disable=SC2034  # used by the scripts that source this file
py=/usr/bin/python3

# Memory limits: run under `ulimit -v KB`, where the build allows it (the
# sanitizers' shadow memory does not fit a limit: there the command runs
# without one, and only its messages are checked).
if (ulimit -v 400000; "$zal" --version > /dev/null 2>&1); then limits=yes; else limits=; fi
limited() {  # KB COMMAND...
  local kb=$1
  shift
  if [ -n "$limits" ]; then (ulimit -v "$kb"; "$@"); else "$@"; fi
}

# one_point: one.csv and one.zal, a table and a file of one point.
one_point() {
  printf 'n\n5\n' > one.csv
  "$zal" from-csv one.csv -o one.zal
}

# gaps_table: gaps.zal, points without a number on some axes.
gaps_table() {
  printf 'x,y,c\n1,2,3\nnan,1,2\n2,nan,1\n3,4,nan\n4,5,6\n' > gaps.csv
  "$zal" from-csv gaps.csv -o gaps.zal
}

# generated_table: table.csv, a generated table of every type (Reals of four
# decimals below 1000 and whole ones up to 10^8, 32-bit integers to both ends,
# not-a-number, values of bins), and import_args, the options that import it.
generated_table() {
  rows=20000
  [ -n "${DAVEDA_LONG_LINE_BYTES:-}" ] && rows=2000
  awk -v rows=$rows 'BEGIN {
    srand(7)
    print "x,big,count,bin,phase"
    for (i = 0; i < rows; i++) {
      x = sprintf("%.4f", (rand() - 0.5) * 1999.9998)
      if (i % 97 == 0) x = "nan"
      count = int((rand() - 0.5) * 4294967295)
      if (i == 1) count = 2147483647
      if (i == 2) count = -2147483648
      printf "%s,%.4f,%d,%.4f,%.4f\n", x, int(rand() * 100000) * 1024, count, -179.5 + int(rand() * 1440) * 0.25, int(rand() * 12) * 0.5236
    }
  }' > table.csv
  import_args=(--axis 'bin:Orientation:Quantized:0,1439,-179.5,0.25' --bin bin --axis 'phase:Orientation:Sampled(Periodic):0,11,0,0.5236' --bin phase)
}

# generated_table_zal: the same table as table.zal.gz.
generated_table_zal() {
  generated_table
  "$zal" from-csv table.csv "${import_args[@]}" -o table.zal.gz
}

# finish: the count, and the exit status of the script.
finish() {
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}
