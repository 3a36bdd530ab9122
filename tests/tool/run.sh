#!/usr/bin/env bash
# End-to-end checks of the zal tool: exit codes, messages and output bytes.
# Usage: run.sh ZAL_BINARY SOURCE_DIR
set -u
zal=$(realpath "$1")
src=$(realpath "$2")
data=$src/tests/data
examples=$src/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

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

# check
expect 0 "$examples/minimal.zal: ok (1 axis, 3 points)" "" -- check "$examples/minimal.zal"
expect 0 "$examples/cells.zal: ok (5 axes, 24 points)
$examples/periodic.zal: ok (3 axes, 6 points)" "" -- check "$examples/cells.zal" "$examples/periodic.zal"
expect 1 "" "zero.zal: ZAL error: number in 'Dimensions=0' in line 1 must greater than zero" -- check zero.zal
expect 1 "$examples/minimal.zal: ok (1 axis, 3 points)" \
  "outside.zal: ZAL error: integer data point 9 is outside bounding box in line 8." -- check outside.zal "$examples/minimal.zal"
expect 1 "" "missing.zal: cannot open: No such file or directory" -- check missing.zal
"$zal" check - < "$examples/minimal.zal" > stdout.txt && [ "$(cat stdout.txt)" = "-: ok (1 axis, 3 points)" ] && pass || fail "check -"

# command line
expect 2 "" "*" --
expect 2 "" "*" -- check
expect 2 "" "*" -- info --bogus "$examples/minimal.zal"
expect 2 "" "*" -- plot "$examples/cells.zal" -x x
commands="commands: check, info, cat, csv, from-csv, plot, help (zal --help tells more)"
expect 2 "" "zal: unknown command 'frobnicate'
$commands" -- frobnicate
expect 2 "" "zal: unknown command 'nope'
$commands" -- --quiet help nope
expect 2 "" "*" -- --quiet --progress check "$examples/minimal.zal"
expect 0 "*" "" -- --help
for sub in check info cat csv from-csv plot; do
  expect 0 "*" "" -- "$sub" --help
  "$zal" "$sub" --help > direct.txt
  "$zal" help "$sub" > via_help.txt
  same_file via_help.txt direct.txt
done
"$zal" --version > version.txt
grep -qx 'zal (daveda) [0-9]*\.[0-9]*\.[0-9]*' version.txt && pass || fail "--version: $(cat version.txt)"

# info
"$zal" info "$data/all_types.zal" > info.txt
grep -q "^$data/all_types.zal: ZAL 1.0, 5 axes, 3 points$" info.txt && pass || fail "info header"
grep -q "  2  ring   Position     Quantized  Uniform           \[0 9 0.0000 0.5000\]   \[2 7\]               -0.25 .. 4.75   0.25$" info.txt && pass || fail "info axis row"
grep -q "^  operator = lab7$" info.txt && pass || fail "info context"

# cat: the canonical layout, to a file or the standard output
expect 0 "*" "" -- cat "$data/all_types.zal" -m "every type" -o out.zal
same_file out.zal "$data/all_types.expected.zal"
"$zal" cat - -m "every type" < "$data/all_types.zal" > out2.zal && same_file out2.zal "$data/all_types.expected.zal"
echo "precious" > keep.zal
expect 1 "" "zero.zal: ZAL error: number in 'Dimensions=0' in line 1 must greater than zero" -- cat zero.zal -o keep.zal
[ "$(cat keep.zal)" = precious ] && pass || fail "a refused cat replaced its output"
expect 1 "" "*" -- cat "$data/all_types.zal" -o no/such/dir/out.zal
[ -z "$(ls -A | grep '^\.zal-')" ] && pass || fail "temporary files left behind"

# csv
expect 0 "depth,angle,ring,phase,gain
10,-90.0000,1.0000,0.2500,-5
50,0.1235,2.0000,1.0000,0
90,90.5000,3.5000,1.7500,5" "" -- csv "$data/all_types.zal"
expect 0 "depth,angle,ring,phase,gain
10,-90.0000,2,-3,-5
50,0.1235,4,0,0
90,90.5000,7,3,5" "" -- csv --bins "$data/all_types.zal"

# from-csv: a round trip through csv --bins, types given where they cannot be inferred
"$zal" csv --bins "$examples/cells.zal" -o cells.csv
expect 0 "" "" -- from-csv cells.csv -o cells.zal \
  --axis "x:Position:Real:-50,50" --axis "y:Position:Real:-50,50" --axis "intensity:Intensity:Integer:0,4095" \
  --axis "angle:Orientation:Quantized:0,17,5.0,10.0" --axis "phase:Scalar:Sampled(Periodic):0,11,0.0,0.5236"
"$zal" csv --bins cells.zal -o cells2.csv && same_file cells2.csv cells.csv
grep -q "Sampled(Periodic,Uniform)  	\[0 11 0.0000 0.5236\] 	\[0 11\]" cells.zal && pass || fail "from-csv axis line"
printf 'a,b\n1,2.5\n-3,4\n' > typed.csv
"$zal" from-csv typed.csv | grep -q "Axis:	a	Scalar	Integer  	\[-3 1\] 	\[-3 1\]" && pass || fail "from-csv infers Integer"
"$zal" from-csv typed.csv | grep -q "Axis:	b	Scalar	Real  	\[2.5000 4.0000\] 	\[2.5000 4.0000\]" && pass || fail "from-csv infers Real"
printf '"a,1",b\n"1",2\n' > quoted.csv
expect 1 "" "quoted.csv:1: column name 'a,1' cannot be an axis label: it holds one of '[],=():' beside other characters (--rename 'a,1=NEW' gives it another)" -- from-csv quoted.csv
printf 'a,b\n1,2\n3\n' > ragged.csv
echo "precious" > keep.zal
expect 1 "" "ragged.csv:3: 1 field where the header has 2" -- from-csv ragged.csv -o keep.zal
[ "$(cat keep.zal)" = precious ] && pass || fail "a refused from-csv replaced its output"
printf 'a\n1\nx1\n' > word.csv
expect 1 "" "word.csv:3: column 'a': 'x1' is not a number" -- from-csv word.csv -o new.zal
[ ! -e new.zal ] && pass || fail "a refused from-csv left a file"
: > empty.csv
expect 1 "" "empty.csv: the file is empty" -- from-csv empty.csv
expect 1 "" "--axis z:Scalar:Real: the CSV has no column 'z' (its columns are a, b)" -- from-csv typed.csv --axis z:Scalar:Real
expect 1 "" "--axis a:Scalar:Enumerated: type must be Integer, Real, Quantized or Sampled" -- from-csv typed.csv --axis a:Scalar:Enumerated
expect 1 "" "typed.csv:3: column 'a': '-3' lies outside the range [0 1] given with --axis" -- from-csv typed.csv --axis a:Scalar:Integer:0,1

# from-csv refusals: a value that would not come back as the CSV gives it, a
# malformed table, options that do not fit it. Each row: the CSV, the
# message, the options.
refuses() {
  local content=$1 message=$2
  shift 2
  printf '%b' "$content" > in.csv
  expect 1 "" "$message" -- from-csv in.csv -o refused.zal "$@"
  [ ! -e refused.zal ] || { fail "a refused from-csv $* left refused.zal"; rm -f refused.zal; }
}
refuses 'north,east\n5400123.891,1\n5400124.2,2\n' \
  "in.csv:2: column 'north': '5400123.891' would become 5400124.0000 (give --round to accept such changes)"
refuses 'x\n1234.5678\n' "in.csv:2: column 'x': '1234.5678' would become 1234.5677 (give --round to accept such changes)"
refuses 'n\n1\n99999999999\n' "in.csv:3: column 'n': '99999999999' is outside the 32-bit range of an Integer column (as a Real it would be 99999997952.0000; --axis n:Scalar:Real makes the column Real)"
refuses 'n\n2147483648\n1\n' "in.csv:2: column 'n': '2147483648' is outside the 32-bit range of an Integer column (as a Real it would be 2147483648.0000; --axis n:Scalar:Real makes the column Real)"
refuses 'n\n16777217\n0.5\n' "in.csv:2: column 'n': '16777217' would become 16777216.0000 (give --round to accept such changes)"
refuses 'n\n16777217\n' "in.csv:2: column 'n': '16777217' would become 16777216.0000 (give --round to accept such changes)" \
  --axis n:Scalar:Real
refuses 'x\n1\n1e300\n' "in.csv:3: column 'x': '1e300' would become inf (a Real holds at most about 3.4e38)" --round
refuses 'x\n1.5\nabc\n' "in.csv:3: column 'x': 'abc' is not a number"
refuses 'n\n1\n2.5\n' "in.csv:3: column 'n': '2.5' is not an integer" --axis n:Scalar:Integer
refuses 'n\n2147483648\n' "in.csv:2: column 'n': '2147483648' is outside the 32-bit range of an Integer" --axis n:Scalar:Integer
refuses 'a,b\n1,2\n3,\n' "in.csv:3: column 'b': the cell is empty (--missing nan reads it as not-a-number on a Real column)"
refuses 'a,b\n1,2\n3,\n' "in.csv:3: column 'b': the cell is empty, and --missing nan is for Real columns only" \
  --missing nan --axis b:Scalar:Integer
refuses 'a,b\n' "in.csv: there are no rows below the header"
refuses '\xef\xbb\xbf' "in.csv: the file is empty"
refuses 'a,b,a\n1,2,3\n' "in.csv:1: columns 1 and 3 are both named 'a'; axis labels must differ (--rename OLD=NEW gives one another)"
refuses 'x,X\n1,2\n' "in.csv:1: columns 1 and 2, 'x' and 'X', differ only in letter case; axis labels must differ (--rename OLD=NEW gives one another)"
refuses 'a,,b\n1,2,3\n' "in.csv:1: column 2 has no name"
refuses 'my x,y\n1,2\n' "in.csv:1: column name 'my x' cannot be an axis label: it holds whitespace (--rename 'my x=NEW' gives it another)"
refuses 'a\tb\n1\t2\n' "in.csv:1: column name 'a\\tb' cannot be an axis label: it holds whitespace (--rename 'a\\tb=NEW' gives it another)" \
  --delimiter ,
refuses 'my x,y\n1,2\n' "--rename my x=my y: 'my y' cannot be an axis label: it holds whitespace" --rename 'my x=my y'
refuses 'x,y\n1,2\n' "--rename z=w: the CSV has no column 'z'" --rename z=w
refuses 'a,b\n1,2\n3\n' "in.csv:3: 1 field where the header has 2"
refuses 'a,b\n1,"2"x\n' "in.csv:2: field 2 has text after its closing quote"
refuses 'a,b\n1,"2\n3,4\n' "in.csv:2: a quoted field is not closed"
refuses 'a,b\n1,2\n' "--axis A:Scalar:Integer: column 'a' was given already by --axis a:Scalar:Real" \
  --axis a:Scalar:Real --axis A:Scalar:Integer
refuses 'a\n1\n' "--axis a:Scalar:Integer:5,1: the range is inverted, its minimum above its maximum" --axis a:Scalar:Integer:5,1
refuses 'a\n1\n' "--axis a:Scalar:Real(Uniform): Uniform fits only Quantized and Sampled columns" --axis 'a:Scalar:Real(Uniform)'
refuses 'a\n1\n' "--axis a:Scalar:Real(Bogus): unknown type modifier 'Bogus'" --axis 'a:Scalar:Real(Bogus)'
refuses 'a\n1\n' "--axis a:Scalar:Quantized:1,2,3: RANGE is ZERO,STEP or MIN,MAX,ZERO,STEP" --axis a:Scalar:Quantized:1,2,3
refuses 'a\n1\n' "--axis a:Scalar:Real:0,5400123.891: '5400123.891' would become 5400124.0000 (give --round to accept such changes)" \
  --axis a:Scalar:Real:0,5400123.891
refuses 'a\n1\n5\n' "in.csv:3: column 'a': '5' lies outside the range [0 2] given with --axis" --axis a:Scalar:Integer:0,2
refuses 'a\n0.5\n1.5\n' "in.csv:3: column 'a': '1.5' lies outside the range [0.0000 1.0000] given with --axis" --axis a:Scalar:Real:0,1
refuses 'angle\n4.9\n\n185\n' "in.csv:4: column 'angle': '185' (bin 18) lies outside the range [0 17] given with --axis" \
  --axis angle:Orientation:Quantized:0,17,5.0,10.0 --bin angle
refuses 'angle\n5\n' "--bin angle: column 'angle' needs a Quantized or Sampled type from --axis (angle:CLASS:Quantized:ZERO,STEP)" \
  --bin angle
refuses 'angle\nnan\n' "in.csv:2: column 'angle': 'nan' is not a finite number" --axis angle:Orientation:Sampled:0,1 --bin angle
refuses 'a\n1\n' "--context my var=1: context name 'my var' cannot be written: it holds whitespace" --context 'my var=1'
refuses 'a\n1\n' "--context note=a#b: context value 'a#b' cannot be written: it holds '#'" --context 'note=a#b'
refuses 'a\n1\n' "--context End=1: context name 'End' would close the context section" --context End=1
refuses 'a\n1\n' "--context site: expected NAME=VALUE" --context site

# from-csv dialects: what real CSV files look like, read as the plain table
# they mean. Each row: the CSV, what zal csv gives back, the messages, the options.
imports() {
  local content=$1 back=$2 messages=$3
  shift 3
  printf '%b' "$content" > in.csv
  "$zal" from-csv in.csv -o in.zal "$@" 2> stderr.txt
  local rc=$?
  if [ "$rc" != 0 ] || [ "$(cat stderr.txt)" != "$messages" ]; then
    fail "from-csv [$content] $*: exit $rc, stderr [$(cat stderr.txt)]"
    return
  fi
  local got
  got=$("$zal" csv in.zal)
  [ "$got" = "$(printf '%b' "$back")" ] && pass || fail "from-csv [$content] $*: csv gives back [$got]"
}
imports '\xef\xbb\xbfx, y\n 3 , 4.5 \n' 'x,y\n3,4.5000' ""
imports 'x\ty\n1\t2\n' 'x,y\n1,2' ""
imports 'x;y\n1;2.25\n' 'x,y\n1,2.2500' ""
imports 'x|y\n1|2\n' 'x,y\n1,2' ""
imports 'x;y\n1;2\n' 'x,y\n1,2' "" --delimiter ';'
imports 'x\ty\n1\t2\n' 'x,y\n1,2' "" --delimiter tab
imports '"x" , "y"\r\n"1","2"\r\n\r\n3,"4"\r\n' 'x,y\n1,2\n3,4' ""
imports 'x,y\n1,\n2,3.5\n' 'x,y\n1,nan\n2,3.5000' "" --missing nan
imports 'x,y\n1,nan\n' 'x,y\n1,nan' ""
imports 'my x,y\n1,2\n' 'x,y\n1,2' "" --rename 'my x=x'
imports 'x\n0.000012\n-0.00005\n1.23455\n' 'x\n0.0000\n-0.0000\n1.2345' ""
imports 'north\n5400123.891\n5400124.2\n' 'north\n5400124.0000\n5400124.0000' \
  "in.csv: warning: column 'north': 2 values rounded to what a Real holds; the largest change is 0.2, '5400124.2' to 5400124.0000 in line 3" \
  --round
imports 'n\n2147483647\n-2147483648\n' 'n\n2147483647\n-2147483648' ""
imports 'n\n2147483648\n' 'n\n2147483648.0000' "" --axis n:Scalar:Real
imports 'angle,phase\n4.9,0.26\n\n175,3.1\n' 'angle,phase\n5.0000,0.0000\n175.0000,3.1416' "" \
  --axis angle:Orientation:Quantized:0,17,5.0,10.0 --bin angle --axis 'phase:Orientation:Sampled(Periodic):0,0.5236' --bin phase
"$zal" from-csv in.csv --axis angle:Orientation:Quantized:0,17,5.0,10.0 --bin angle \
  --axis 'phase:Orientation:Sampled(Periodic):0,0.5236' --bin phase --context site=north --context 'run=7' > binned.zal
grep -q "Axis:	phase	Orientation	Sampled(Periodic,Uniform)  	\[0 6 0.0000 0.5236\] 	\[0 6\]" binned.zal && pass ||
  fail "from-csv --bin axis line"
grep -A3 '^  Context' binned.zal | grep -q "site	= north" && grep -q "run	= 7" binned.zal && pass || fail "from-csv --context"
printf 'n\n5\n' > one.csv
"$zal" from-csv one.csv -o one.zal
expect 0 "one.zal: ok (1 axis, 1 point)" "" -- check one.zal

# cat --context adds a variable or replaces one of the same name.
"$zal" cat "$data/all_types.zal" --context operator=lab8 --context batch=12 > context.zal
"$zal" info context.zal > info.txt
grep -q "^4 context variables$" info.txt && grep -q "^  operator = lab8$" info.txt && grep -q "^  batch = 12$" info.txt && pass ||
  fail "cat --context: $(grep -A3 'context var' info.txt)"
"$zal" cat one.zal --context a=1 > one_context.zal
"$zal" info one_context.zal | grep -q "^1 context variable$" && pass || fail "info: 1 context variable"
expect 1 "" "--context bad name=1: context name 'bad name' cannot be written: it holds whitespace" \
  -- cat "$data/all_types.zal" --context 'bad name=1'

# Inputs that cannot be read as ZAL say why in their own words.
mkdir adir
: > empty.zal
gzip -c "$data/all_types.zal" > all_types.zal.gz
head -c 60 all_types.zal.gz > truncated.zal.gz
# The same data with its check sum changed.
{ head -c -8 all_types.zal.gz; printf '\x00\x00\x00\x00'; tail -c 4 all_types.zal.gz; } > corrupt.zal.gz
for row in "adir|adir: is a directory" "empty.zal|empty.zal: the file is empty" \
           "truncated.zal.gz|truncated.zal.gz: compressed data ends early" \
           "corrupt.zal.gz|corrupt.zal.gz: compressed data is corrupt: incorrect data check"; do
  expect 1 "" "${row#*|}" -- check "${row%%|*}"
done
expect 1 "" "adir: is a directory" -- from-csv adir
expect 1 "" "-: is a directory" -- check - < adir

# gzip: read from a file and from a pipe, members one after another; written
# for a name ending in .gz.
expect 0 "all_types.zal.gz: ok (5 axes, 3 points)" "" -- check all_types.zal.gz
gzip -c "$data/all_types.zal" | "$zal" cat - -m "every type" > from_pipe.zal && same_file from_pipe.zal "$data/all_types.expected.zal"
"$zal" cat all_types.zal.gz -m "every type" -o canonical.zal.gz
gzip -t canonical.zal.gz && pass || fail "cat -o canonical.zal.gz is not gzip"
gzip -dc canonical.zal.gz > canonical.zal && same_file canonical.zal "$data/all_types.expected.zal"
cat all_types.zal.gz all_types.zal.gz > two_members.gz
"$zal" csv two_members.gz > two.csv && "$zal" csv "$data/all_types.zal" > plain.csv && same_file two.csv plain.csv
"$zal" csv all_types.zal.gz -o table.csv.gz && gzip -dc table.csv.gz > table.csv && same_file table.csv plain.csv
"$zal" from-csv table.csv.gz | "$zal" csv - > again.csv && same_file again.csv plain.csv
if mknod full.gz c 1 7 2>/dev/null; then
  expect 1 "" "full.gz: write failed: No space left on device" -- cat all_types.zal.gz -o full.gz
fi

# Progress: none where standard error is no terminal, unless --progress.
expect 0 "*" "" -- check all_types.zal.gz
"$zal" --progress cat all_types.zal.gz -o progress.zal 2> progress.txt
tr '\r' '\n' < progress.txt | grep -q '^reading all_types.zal.gz  \[####################\]  100%  0.0 / 0.0 MiB' &&
  tr '\r' '\n' < progress.txt | grep -q '^writing progress.zal  0.0 MiB' && pass || fail "--progress: [$(cat progress.txt)]"
"$zal" cat all_types.zal.gz -o progress.zal --quiet 2> progress.txt
[ ! -s progress.txt ] && pass || fail "--quiet printed [$(cat progress.txt)]"

# CSV -> ZAL -> CSV gives the same numbers on a generated table of every type:
# Reals of four decimals below 1000 and whole ones up to 10^8, 32-bit integers
# to both ends, not-a-number, bin centres put back into their bins. (A million
# points are checked by hand; this is the same path on fewer.)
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
"$zal" from-csv table.csv "${import_args[@]}" -o table.zal.gz && "$zal" csv table.zal.gz > table_back.csv &&
  same_file table_back.csv table.csv
# A compressed write that fails leaves the old file and no temporary.
echo precious > keep.zal.gz
(ulimit -f 64; trap '' XFSZ; "$zal" cat table.zal.gz -o keep.zal.gz 2> stderr.txt)
[ "$(cat keep.zal.gz)" = precious ] && [ "$(cat stderr.txt)" = "keep.zal.gz: write failed: File too large" ] &&
  [ -z "$(ls -A | grep '^\.zal-')" ] && pass || fail "a failed compressed write: [$(cat stderr.txt)]"

# plot: well-formed SVG with one mark per point
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y angle -o plot.svg
if command -v xmllint >/dev/null; then
  xmllint --noout plot.svg && pass || fail "plot.svg is not well-formed"
else
  fail "xmllint is missing"
fi
[ "$(grep -c '<circle ' plot.svg)" = 24 ] && pass || fail "plot.svg does not hold 24 points"
grep -q '<title>.*cells.zal</title>' plot.svg && grep -q '>angle (Orientation)<' plot.svg && pass || fail "plot labels"
grep -q 'class="bounding-box"' plot.svg && pass || fail "plot bounding box"
expect 0 "" "" -- plot "$examples/cells.zal" -x 0 -y ANGLE -o by_index.svg
same_file by_index.svg plot.svg
expect 1 "" "$examples/cells.zal: no axis '5'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
  -- plot "$examples/cells.zal" -x 5 -y 0
expect 1 "" "$examples/cells.zal: no axis 'depth'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" -- plot "$examples/cells.zal" -x x -y depth

# Output paths: what stands at -o is never destroyed. Device nodes made here
# (the null and the full device) stand in for /dev/null and /dev/full where
# this may make them, so that a faulty tool can only replace a scratch node.
"$zal" cat "$examples/minimal.zal" > canon.zal
printf 'a\n1\n' > one.csv
if mknod null c 1 3 2>/dev/null && mknod full c 1 7 2>/dev/null; then null=null full=full; else null=/dev/null full=/dev/full; fi
expect 0 "" "" -- cat canon.zal -o "$null"
[ -c "$null" ] && pass || fail "cat -o $null replaced the device"
expect 1 "" "$full: write failed: No space left on device" -- cat canon.zal -o "$full"
[ -c "$full" ] && pass || fail "cat -o $full replaced the device"
mkfifo fifo
timeout 5 cat fifo > from_fifo &
reader=$!
expect 0 "" "" -- cat canon.zal -o fifo
wait $reader
if [ -p fifo ]; then same_file from_fifo canon.zal; else fail "cat -o fifo replaced the FIFO"; fi
# Links are followed, each from its own directory, and stay links; a dangling
# link gets the file it names.
mkdir real links
echo old > real/target.zal
ln -s ../real/target.zal links/relative
ln -s links/relative chain
ln -s real/created.zal dangling
for link in chain dangling; do expect 0 "" "" -- cat canon.zal -o "$link"; done
[ -L chain ] && [ -L links/relative ] && [ -L dangling ] && pass || fail "a link was replaced"
same_file real/target.zal canon.zal
same_file real/created.zal canon.zal
# A replaced file keeps its permission bits, and its owner and group where
# the tool may set them.
echo old > private.zal
chmod 600 private.zal
owner=$(id -u):$(id -g)
if [ "$(id -u)" = 0 ]; then owner=12345:12345 && chown "$owner" private.zal; fi
expect 0 "" "" -- cat canon.zal -o private.zal
[ "$(stat -c %a:%u:%g private.zal)" = "600:$owner" ] && pass || fail "private.zal is now $(stat -c %a:%u:%g private.zal)"
same_file private.zal canon.zal
# csv and from-csv refuse to write over their input, also through a link; cat
# normalises a file in place.
cp canon.zal self.zal
cp one.csv self.csv
ln -s self.zal self_link
expect 1 "" "self.zal: the output is the same file as the input self.zal" -- csv self.zal -o self.zal
expect 1 "" "self_link: the output is the same file as the input self.zal" -- csv self.zal -o self_link
expect 1 "" "self.csv: the output is the same file as the input self.csv" -- from-csv self.csv -o self.csv
same_file self.zal canon.zal
same_file self.csv one.csv
expect 0 "" "" -- cat self.zal -o self_link
if [ -L self_link ]; then same_file self.zal canon.zal; else fail "cat replaced the link to its input"; fi
# Every command checks its standard output: a lost write is exit 1 and one message.
for args in "check canon.zal" "info canon.zal" "cat canon.zal" "csv canon.zal" "plot canon.zal -x count -y count" \
            "from-csv one.csv"; do
  # shellcheck disable=SC2086
  "$zal" $args > /dev/full 2> stderr.txt
  rc=$?
  [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "standard output: write failed: No space left on device" ] && pass ||
    fail "zal $args > /dev/full exited $rc, stderr [$(cat stderr.txt)]"
done
# SIGTERM while the temporary file exists removes it: from-csv is held in its
# refusal message, written to a FIFO that is already full.
mkfifo errors
exec 3<>errors
dd if=/dev/zero of=errors bs=1 count=1000000 oflag=nonblock 2>/dev/null
"$zal" from-csv one.csv --axis a:Scalar:Quantized:0,2,0.0,0.00001 -o held.zal 2>errors &
writer=$!
for _ in $(seq 500); do ls -A | grep -q '^\.zal-' && break; sleep 0.01; done
kill -TERM $writer
wait $writer
rc=$?
exec 3<&-
[ "$rc" = 143 ] && [ -z "$(ls -A | grep '^\.zal-')" ] && [ ! -e held.zal ] && pass ||
  fail "SIGTERM: exit $rc, left $(ls -A | grep '^\.zal-' | tr '\n' ' ')"
# Messages quoting a file name, a label or an axis name stay on one line.
cp zero.zal $'bad\nname.zal'
expect 1 "" 'bad\nname.zal: ZAL error: number in '"'Dimensions=0'"' in line 1 must greater than zero' -- check $'bad\nname.zal'
printf '"a\nb",c\n1,2\n' > newline.csv
expect 1 "" "newline.csv:1: column name 'a\\nb' cannot be an axis label: it holds whitespace (--rename 'a\\nb=NEW' gives it another)" -- from-csv newline.csv
expect 1 "" "canon.zal: no axis 'co\\tunt'; the axis is count (or index 0)" -- plot canon.zal -x count -y $'co\tunt'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
