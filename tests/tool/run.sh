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
# The files the README's examples name are there and say what it says.
expect 1 "" "$examples/broken.zal: ZAL error: invalid bounding box data in line 7." -- check "$examples/broken.zal"
expect 0 "$examples/runs/run1.zal: ok (2 axes, 40 points)
$examples/runs/run2.zal: ok (2 axes, 40 points)
$examples/runs/run3.zal: ok (2 axes, 40 points)" "" -- check "$examples"/runs/run*.zal
expect 0 "*" "" -- concat "$examples"/runs/run*.zal -o runs_joined.zal
expect 1 "" "zero.zal: ZAL error: number in 'Dimensions=0' in line 1 must greater than zero" -- check zero.zal
expect 1 "$examples/minimal.zal: ok (1 axis, 3 points)" \
  "outside.zal: ZAL error: integer data point 9 is outside bounding box in line 8." -- check outside.zal "$examples/minimal.zal"
expect 1 "" "missing.zal: cannot open: No such file or directory" -- check missing.zal
# A table of text given where a ZAL file is read: one more line names the
# from-csv command that makes one of it, quoted for the shell.
mkdir -p "tables dir"
printf 'a,b\n1,2\n' > "tables dir/it's.csv"
printf 'a\tb\n1\t2\n' > table.TSV
printf 'ZAL 1.0 Layout Dimensions=0\n' > zero.txt
for args in "info table.TSV" "check table.TSV" "stats table.TSV" "csv table.TSV" "select table.TSV" \
  "plot table.TSV -x a -y b -o t.svg" "context table.TSV"; do
  # shellcheck disable=SC2086
  expect 1 "" "*" -- $args
  [ "$(wc -l < stderr.txt)" = 2 ] && [ "$(tail -1 stderr.txt)" = \
    "table.TSV: not a ZAL file; to make one of this table: zal from-csv table.TSV -o table.zal" ] && pass ||
    fail "zal $args: no from-csv line: $(cat stderr.txt)"
done
expect 1 "" "*" -- info "tables dir/it's.csv"
[ "$(tail -1 stderr.txt)" = "tables dir/it's.csv: not a ZAL file; to make one of this table: zal from-csv \
'tables dir/it'\\''s.csv' -o 'tables dir/it'\\''s.zal'" ] && pass || fail "from-csv line, quoted: $(cat stderr.txt)"
# Not for a ZAL file of another name, nor for another name, nor for the standard input.
expect 1 "" "zero.txt: ZAL error: number in 'Dimensions=0' in line 1 must greater than zero" -- check zero.txt
cp table.TSV table.dat
for f in table.dat -; do
  "$zal" check "$f" < table.TSV 2> stderr.txt
  [ "$(wc -l < stderr.txt)" = 1 ] && pass || fail "check $f: $(cat stderr.txt)"
done
"$zal" check - < "$examples/minimal.zal" > stdout.txt && [ "$(cat stdout.txt)" = "-: ok (1 axis, 3 points)" ] && pass || fail "check -"

# command line
# view is built where npm and cpp-httplib were found.
view=
"$zal" help view >/dev/null 2>&1 && view="view, "
commands="commands: check, info, stats, cat, csv, from-csv, select, concat, context, plot, ${view}help (zal --help tells more)"
expect 2 "" "zal: no command given
$commands" --
expect 2 "" "*" -- check
expect 2 "" "*" -- info --bogus "$examples/minimal.zal"
expect 2 "" "*" -- plot "$examples/cells.zal" -y x
expect 2 "" "zal: unknown command 'frobnicate'
$commands" -- frobnicate
expect 2 "" "zal: unknown command 'nope'
$commands" -- --quiet help nope
expect 2 "" "*" -- --quiet --progress check "$examples/minimal.zal"
expect 0 "*" "" -- --help
for sub in check info stats cat csv from-csv select concat context plot ${view%, }; do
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
grep -q "  2  ring   Position     Quantized  Uniform           \[0 9 0.0000 0.5000\]   \[2 7\]               -0.2500 .. 4.7500      0.2500$" info.txt && pass || fail "info axis row"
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
50,0.12345,2.0000,1.0000,0
90,90.5000,3.5000,1.7500,5" "" -- csv "$data/all_types.zal"
expect 0 "depth,angle,ring,phase,gain
10,-90.0000,2,-3,-5
50,0.12345,4,0,0
90,90.5000,7,3,5" "" -- csv --bins "$data/all_types.zal"
# What is shown is what is stored: each Real as the text that reads back as
# its float (four decimals where they do), bin centres as the library forms
# them. The fixture holds values that four decimals lose or change.
"$zal" csv "$data/small_values.zal" > small_values.csv && same_file small_values.csv "$data/small_values.expected.csv"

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
refuses 'x\n1\n1e300\n' "in.csv:3: column 'x': '1e300' is beyond the largest Real (about 3.4e38)" --round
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
refuses 'x,y\n1,2\n' "--scale z=10: the CSV has no column 'z' (its columns are x, y)" --scale z=10
refuses 'x,y\n1,2\n' "--scale X=2: column 'x' was given already by --scale x=10" --scale x=10 --scale X=2
refuses 'x,y\n1,2\n' "--scale x: expected LABEL=FACTOR" --scale x
for factor in 0 -0 inf nan 1e400 ten ''; do
  refuses 'x,y\n1,2\n' "--scale x=$factor: the factor '$factor' is not a finite number other than 0" --scale "x=$factor"
done
refuses 'n,y\n1,2\n' "--scale n=10: column 'n' is Integer by --axis n:Scalar:Integer, and a scaled column is Real" \
  --axis n:Scalar:Integer --scale n=10
refuses 'angle\n5\n' "--scale angle=2: column 'angle' is Quantized by --axis angle:Orientation:Quantized:0,17,5.0,10.0, and a scaled column is Real" \
  --axis angle:Orientation:Quantized:0,17,5.0,10.0 --bin angle --scale angle=2
refuses 'x\n0.0021\n0.0051\n' "in.csv:3: column 'x': '0.0051' times 1000 lies outside the range [0.0000 5.0000] given with --axis" \
  --scale x=1000 --axis x:Position:Real:0,5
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
refuses 'a\n1\n' "--axis a:Scalar:Real:0,0.00001: '0.00001' would become 0.0000: a Real keeps four decimals (--scale a=FACTOR multiplies the column first, and RANGE is of the scaled values)" \
  --axis a:Scalar:Real:0,0.00001 --round
# A bin origin or step is written with the digits it needs, so the file reads
# back with its bins where they were.
printf 'a\n1\n' > in.csv
expect 0 "" "" -- from-csv in.csv --axis a:Scalar:Quantized:0,2,0.00003,0.00001 -o fine_step.zal
grep -q 'Quantized(Uniform)  .\[0 2 0.00003 0.00001\]' fine_step.zal && pass || fail "fine step: $(grep Axis fine_step.zal)"
expect 0 "" "" -- cat fine_step.zal -o fine_again.zal
[ "$(grep -v '^#' fine_step.zal)" = "$(grep -v '^#' fine_again.zal)" ] && pass || fail "fine step: cat changed it"
expect 0 "a
4e-05" "" -- csv fine_step.zal
refuses 'a\n1\n' "--axis a:Scalar:Real:-inf,1: '-inf' is infinite: a Real column takes finite numbers or not-a-number" \
  --axis a:Scalar:Real:-inf,1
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
# --scale multiplies a column in double before its values are judged; the
# column is Real, and a range given with --axis is of the scaled values.
imports 'size_m,flux\n3.2e-6,1.5e-13\n4.1e-6,2.7e-13\n' 'size_m,flux\n3.2000,1.5000\n4.1000,2.7000' "" \
  --scale size_m=1e6 --scale FLUX=1e13
imports 'n,m\n1,3\n2,4\n' 'n,m\n-0.5000,3\n-1.0000,4' "" --scale n=-0.5
imports 'x\n0.0021\n0.0049\n' 'x\n2.1000\n4.9000' "" --scale x=1000 --axis x:Position:Real:0,5
imports 'x\n0.12345\n-12.34565\n1.23455\n' 'x\n0.1235\n-12.3456\n1.2345' ""
# A Real is a float written with four decimals: a value is kept when that
# moves it by at most half a unit in its fourth decimal and in its fourth
# significant digit, rounded only with --round (one warning per column), and
# never when it would be lost to zero, is infinite or is beyond a float. Each
# row: the cell; what the file gives back (empty: refused) and the message;
# the same with --round (both empty: refused with the same message).
rounded="in.csv: warning: column 'x': 1 value rounded to what a Real holds; the largest change is"
zeroed="would become 0.0000: a Real keeps four decimals (--scale x=FACTOR multiplies the column first)"
for row in "0.12345|0.1235||0.1235|" "12.345678|12.3457||12.3457|" "0.0001|0.0001||0.0001|" "-0.0|-0.0000||-0.0000|" \
           "0.000149||in.csv:2: column 'x': '0.000149' would become 0.0001 (give --round to accept such changes)|0.0001|$rounded 4.9e-05, '0.000149' to 0.0001 in line 2" \
           "0.0123456||in.csv:2: column 'x': '0.0123456' would become 0.0123 (give --round to accept such changes)|0.0123|$rounded 4.56e-05, '0.0123456' to 0.0123 in line 2" \
           "3.4e38||in.csv:2: column 'x': '3.4e38' would become 339999995214436424907732413799364296704.0000 (give --round to accept such changes)|339999995214436424907732413799364296704.0000|$rounded 4.78556e+30, '3.4e38' to 339999995214436424907732413799364296704.0000 in line 2" \
           "3.2e-6||in.csv:2: column 'x': '3.2e-6' $zeroed||" "0.000012||in.csv:2: column 'x': '0.000012' $zeroed||" \
           "0.00005||in.csv:2: column 'x': '0.00005' $zeroed||" "1e-400||in.csv:2: column 'x': '1e-400' $zeroed||" \
           "-0.00005||in.csv:2: column 'x': '-0.00005' would become -0.0000: a Real keeps four decimals (--scale x=FACTOR multiplies the column first)||" \
           "inf||in.csv:2: column 'x': 'inf' is infinite: a Real column takes finite numbers or not-a-number||" \
           "-Infinity||in.csv:2: column 'x': '-Infinity' is infinite: a Real column takes finite numbers or not-a-number||" \
           "3.41e38||in.csv:2: column 'x': '3.41e38' is beyond the largest Real (about 3.4e38)||" \
           "-1e400||in.csv:2: column 'x': '-1e400' is beyond the largest Real (about 3.4e38)||" \
           "nan|nan||nan|"; do
  IFS='|' read -r cell back message round_back round_message <<< "$row"
  if [ -z "$round_back$round_message" ]; then round_message=$message; fi
  for round in "" --round; do
    if [ -n "$round" ]; then back=$round_back message=$round_message; fi
    # shellcheck disable=SC2086
    if [ -n "$back" ]; then imports "x\n$cell\n" "x\n$back" "$message" $round; else refuses "x\n$cell\n" "$message" $round; fi
  done
done
# The same rule after --scale, and for integers that become Real. Each row:
# the cell, the factor, the message; the value accepted with --round.
for row in "5400.123891|1000|in.csv:2: column 'x': '5400.123891' times 1000 would become 5400124.0000 (give --round to accept such changes)|5400124.0000" \
           "1e-9|1000|in.csv:2: column 'x': '1e-9' times 1000 $zeroed|" \
           "1e-300|1e-30|in.csv:2: column 'x': '1e-300' times 1e-30 $zeroed|" \
           "1e36|1000|in.csv:2: column 'x': '1e36' times 1000 is beyond the largest Real (about 3.4e38)|" \
           "1e300|1e10|in.csv:2: column 'x': '1e300' times 1e10 is beyond the largest Real (about 3.4e38)|"; do
  IFS='|' read -r cell factor message round_back <<< "$row"
  refuses "x\n$cell\n" "$message" --scale "x=$factor"
  if [ -n "$round_back" ]; then
    imports "x\n$cell\n" "x\n$round_back" "$rounded 0.109, '$cell' times $factor to $round_back in line 2" \
      --scale "x=$factor" --round
  else
    refuses "x\n$cell\n" "$message" --scale "x=$factor" --round
  fi
done
refuses 'n\n1.5\n123456789\n' "in.csv:3: column 'n': '123456789' would become 123456792.0000 (give --round to accept such changes)"
# The report that began it: sizes in metres and fluxes were written as 0.0000.
refuses 'size_m,flux\n3.2e-6,1.5e-13\n4.1e-6,2.7e-13\n' \
  "in.csv:2: column 'size_m': '3.2e-6' would become 0.0000: a Real keeps four decimals (--scale size_m=FACTOR multiplies the column first)"
refuses 'size_m,flux\n3.2e-6,1.5e-13\n4.1e-6,2.7e-13\n' \
  "in.csv:2: column 'flux': '1.5e-13' would become 0.0000: a Real keeps four decimals (--scale flux=FACTOR multiplies the column first)" \
  --scale size_m=1e6 --round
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

# Memory limits: run under `ulimit -v KB`, where the build allows it (the
# sanitizers' shadow memory does not fit a limit: there the command runs
# without one, and only its messages are checked).
if (ulimit -v 400000; "$zal" --version > /dev/null 2>&1); then limits=yes; else limits=; fi
limited() {  # KB COMMAND...
  local kb=$1
  shift
  if [ -n "$limits" ]; then (ulimit -v "$kb"; "$@"); else "$@"; fi
}

# from-csv holds one field at a time, and refuses one past a MiB (no number
# or label is that long) as soon as that much of it was read: 300 MB in a
# cell, compressed or not, take no more memory than a small table. Each row:
# what comes after the header's first line, the message.
filler() { head -c 300M /dev/zero | tr '\0' "$1"; }
runs_past="runs past 1048576 bytes, longer than any"
for row in "x\n|1|-:2: column 'x': the cell $runs_past number" \
           "x,|a|-:1: column 2: the name $runs_past label" \
           "x\n\"|\n|-:2: column 'x': the cell $runs_past number" \
           "x\n1,|2|-:2: field 2 (the header has 1): the cell $runs_past number" \
           "x\n|\t|-:2: column 'x': the cell $runs_past number"; do
  IFS='|' read -r start fill message <<< "$row"
  for compress in cat "gzip -1"; do
    { printf '%b' "$start"; filler "$fill"; } | $compress |
      limited 400000 "$zal" from-csv - -o never.zal 2> stderr.txt
    rc=$?
    [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "$message" ] && [ ! -e never.zal ] && pass ||
      fail "from-csv of [$start] and 300 MB of [$fill] ($compress): exit $rc, [$(head -c 300 stderr.txt)]"
  done
done
# A header name longer than a label is shown cut.
printf 'x,%s\n1,2\n' "$(printf 'a%.0s' $(seq 100))" > long_name.csv
expect 1 "" "long_name.csv:1: column name '$(printf 'a%.0s' $(seq 40))...' cannot be an axis label: it is longer than 63 characters (--rename OLD=NEW gives it another)" \
  -- from-csv long_name.csv
# A header of many columns is checked in linear time and takes little memory
# for each column: 160,000 columns, the last two differing from the first two
# only in letter case, then with those renamed.
awk 'BEGIN { for (i = 0; i < 160000; i++) printf "%sc%d", (i ? "," : ""), i; print ",C0,C1"
             for (i = 0; i < 160002; i++) printf "%s%d", (i ? "," : ""), i % 7; print "" }' > wide.csv
expect 1 "" "wide.csv:1: columns 1 and 160001, 'c0' and 'C0', differ only in letter case; axis labels must differ (--rename OLD=NEW gives one another)" \
  -- from-csv wide.csv
limited 400000 "$zal" from-csv wide.csv --rename C0=d0 --rename C1=d1 --axis d1:Scalar:Real -o wide.zal 2> stderr.txt &&
  [ "$("$zal" check wide.zal)" = "wide.zal: ok (160002 axes, 1 point)" ] &&
  [ "$("$zal" csv wide.zal | tail -1 | cut -d, -f1-3,160000-)" = "0,1,2,0,1,2.0000" ] &&
  [ "$("$zal" csv wide.zal | head -1 | cut -d, -f1-2,160001-)" = "c0,c1,d0,d1" ] && pass ||
  fail "from-csv of 160,002 columns: [$(cat stderr.txt)]"

# Every command turns a failed allocation into one message and exit 1. A file
# of 20,000,000 points takes 80 MB to read: the least limit under which it
# reads is found, and each command runs 40 MB above it, where the file reads
# and the command's own arrays (of doubles, of point indices, of pixels)
# cannot be had; check and cat need no more and still work there.
if [ -n "$limits" ]; then
  { printf 'ZAL 1.0\nLayout\n Dimensions=1\n  Axis: n Scalar Integer [0 9] [0 9]\n End Dimensions\nEnd Layout\nData (20000000 Records)\n'
    yes 1 | head -n 20000000; echo 'End Data'; } > huge.zal
  { echo n; yes 1 | head -n 20000000; } > huge.csv
  low=50000 high=1000000  # KB: the read fails at low and succeeds at high
  while [ $((high - low)) -gt 4000 ]; do
    middle=$(((low + high) / 2))
    if limited $middle "$zal" --threads 1 check huge.zal > /dev/null 2>&1; then high=$middle; else low=$middle; fi
  done
  for row in "stats huge.zal|1" "stats --json huge.zal|1" "select huge.zal --where n>0 -o sel.zal|1" \
             "select huge.zal --sample 5 -o sel.zal|1" "plot huge.zal -x n -o huge.svg|1" \
             "plot huge.zal -x n -y n -o huge.png|1" "check huge.zal|0" "cat huge.zal -o /dev/null|0"; do
    IFS='|' read -r args code <<< "$row"
    message="huge.zal: out of memory"
    [ "$code" = 0 ] && message=
    # shellcheck disable=SC2086
    limited $((high + 40000)) "$zal" --threads 1 $args > /dev/null 2> stderr.txt
    rc=$?
    [ "$rc" = "$code" ] && [ "$(cat stderr.txt)" = "$message" ] && pass ||
      fail "zal $args under a limit of $((high + 40000)) KB: exit $rc, [$(head -c 200 stderr.txt)]"
  done
  [ ! -e sel.zal ] && [ ! -e huge.svg ] && [ ! -e huge.png ] && [ -z "$(ls -A | grep '^\.zal-')" ] && pass ||
    fail "a command out of memory left a file"
  # The columns of from-csv, and the pixels of a large plot of a small file.
  expect_limited() {  # KB MESSAGE ARGS...
    local kb=$1 message=$2
    shift 2
    limited "$kb" "$zal" --threads 1 "$@" > /dev/null 2> stderr.txt
    rc=$?
    [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "$message" ] && pass ||
      fail "zal $* under a limit of $kb KB: exit $rc, [$(head -c 200 stderr.txt)]"
  }
  expect_limited "$low" "huge.csv: out of memory" from-csv huge.csv -o huge_csv.zal
  # (Marks in a vector file take no pixels.)
  for output in scatter.png density.png density.svg density.pdf; do
    expect_limited 150000 "$examples/cells.zal: out of memory" \
      plot "$examples/cells.zal" -x x -y y --kind "${output%.*}" --width 8192 --height 8192 -o "$output"
  done
  rm -f huge.zal huge.csv
fi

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

# Compressed input is checked to the end of its data before a command acts on
# it. Stored members (a flipped bit changes one character) holding a data set
# and then 200 KB of comments, which the read of the data set stops short of:
# damage there is refused by every command, with nothing written, at every
# thread count, and from a pipe; trailing bytes that begin no member are
# ignored with a warning; members one after another still read as one.
python3 - <<'PY'
import gzip
text = (b"ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\nEnd Dimensions End Layout\n"
        b"Data (3 Records)\n101.6608\n2.5\n3.25\nEnd Data\n" + b"# comments after the data set\n" * 7000)
table = b"x,n\n101.6608,1\n2.5,2\n" + b"3.25,3\n" * 30000
def flipped(data, at, bit=1):
    data = bytearray(data)
    data[at] ^= bit
    return bytes(data)
# Enough points that a read of several threads reads the data in blocks.
points = 300000
big = (b"ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\nEnd Dimensions End Layout\n"
       b"Data (%d Records)\n" % points + b"".join(b"%d.%04d\n" % (p % 1000, p % 9973) for p in range(points)) +
       b"End Data\n" + b"# comments after the data set\n" * 3000)
whole, csv = gzip.compress(text, 0, mtime=0), gzip.compress(table, 0, mtime=0)
for name, data in {
        "digit.zal.gz": flipped(whole, whole.find(b"101.6608") + 4),
        "keyword.zal.gz": flipped(whole, whole.find(b"Layout") + 1, 2),
        "crc.zal.gz": flipped(whole, -8),
        "length.zal.gz": flipped(whole, -4),
        "cut.zal.gz": whole[:-1],
        "padded.zal.gz": whole + bytes(1000),
        "garbage.zal.gz": whole + b"garbage\n",
        "members.zal.gz": gzip.compress(text[:100]) + gzip.compress(text[100:]),
        "many_points.zal.gz": flipped(gzip.compress(big, 1, mtime=0), -8),
        "digit.csv.gz": flipped(csv, csv.find(b"101.6608") + 4),
        "padded.csv.gz": csv + bytes(10),
}.items():
    open(name, "wb").write(data)
PY
refusals=("digit.zal.gz|compressed data is corrupt: incorrect data check"
          "keyword.zal.gz|compressed data is corrupt: incorrect data check"
          "crc.zal.gz|compressed data is corrupt: incorrect data check"
          "length.zal.gz|compressed data is corrupt: incorrect length check"
          "cut.zal.gz|compressed data ends early")
for row in "${refusals[@]}"; do
  f=${row%%|*} why=${row#*|}
  for threads in 1 4; do
    expect 1 "" "$f: $why" -- --threads $threads check "$f"
  done
  for command in "info $f" "stats $f" "context $f" "cat $f -o refused.zal" "csv $f -o refused.csv" \
                 "select $f -o refused.zal" "concat $f $f -o refused.zal" "context $f --set a=1 -o refused.zal" \
                 "plot $f -x x -o refused.svg"; do
    # shellcheck disable=SC2086
    expect 1 "" "$f: $why" -- $command
  done
  [ ! -e refused.zal ] && [ ! -e refused.csv ] && [ ! -e refused.svg ] && pass || fail "$f: a refused input was written"
  "$zal" cat - < "$f" > stdout.txt 2> stderr.txt
  [ $? = 1 ] && [ ! -s stdout.txt ] && [ "$(cat stderr.txt)" = "-: $why" ] && pass ||
    fail "cat - < $f: [$(cat stderr.txt)]"
done
"$zal" check --json digit.zal.gz > check.json
[ $? = 1 ] && [ "$(jq -c '.files[0].error' check.json)" = \
  '{"kind":"stream","line":null,"message":"compressed data is corrupt: incorrect data check"}' ] && pass ||
  fail "check --json digit.zal.gz: $(cat check.json)"
expect 1 "" "digit.csv.gz: compressed data is corrupt: incorrect data check" -- from-csv digit.csv.gz -o refused.zal
[ ! -e refused.zal ] && pass || fail "from-csv digit.csv.gz wrote refused.zal"
for threads in 0 1 4; do
  expect 1 "" "many_points.zal.gz: compressed data is corrupt: incorrect data check" \
    -- --threads $threads cat many_points.zal.gz
done
for f in padded.zal.gz garbage.zal.gz; do
  expect 0 "$f: ok (1 axis, 3 points)" "$f: warning: trailing bytes after the compressed data were ignored" -- check "$f"
  "$zal" cat - < "$f" > stdout.txt 2> stderr.txt && [ -s stdout.txt ] &&
    [ "$(cat stderr.txt)" = "-: warning: trailing bytes after the compressed data were ignored" ] && pass ||
    fail "cat - < $f: [$(cat stderr.txt)]"
done
expect 0 "" "padded.csv.gz: warning: trailing bytes after the compressed data were ignored" \
  -- from-csv padded.csv.gz -o from_padded.zal
expect 0 "members.zal.gz: ok (1 axis, 3 points)" "" -- check members.zal.gz
"$zal" csv members.zal.gz > members.csv && "$zal" csv padded.zal.gz > padded.csv 2>/dev/null &&
  same_file members.csv padded.csv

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
"$zal" from-csv table.csv.gz | "$zal" csv - > again.csv && "$zal" from-csv plain.csv | "$zal" csv - > again_plain.csv &&
  same_file again.csv again_plain.csv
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
# to both ends, not-a-number, bin centres put back into their bins (each comes
# back as the float centre of its bin, which has the same four decimals).
# (A million points are checked by hand; this is the same path on fewer.)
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
  paste -d, table.csv table_back.csv | awk -F, '
    NR == 1 && $0 != "x,big,count,bin,phase,x,big,count,bin,phase" { exit 1 }
    NR > 1 && (($1 "") != ($6 "") || ($2 "") != ($7 "") || ($3 "") != ($8 "") ||
               sprintf("%.4f", $9) != $4 || sprintf("%.4f", $10) != $5) {
      print "line " NR ": " $0; exit 1 }' && pass || fail "CSV -> ZAL -> CSV of the generated table"
# A compressed write that fails leaves the old file and no temporary.
echo precious > keep.zal.gz
(ulimit -f 64; trap '' XFSZ; "$zal" cat table.zal.gz -o keep.zal.gz 2> stderr.txt)
[ "$(cat keep.zal.gz)" = precious ] && [ "$(cat stderr.txt)" = "keep.zal.gz: write failed: File too large" ] &&
  [ -z "$(ls -A | grep '^\.zal-')" ] && pass || fail "a failed compressed write: [$(cat stderr.txt)]"

# plot: what a reader sees. SVG is rendered by rsvg-convert, PDF by pdftoppm,
# and look.py finds the dashed red box in the picture and looks for marks,
# density colours or nothing at places given in data coordinates.
py=/usr/bin/python3
look() { "$py" "$src/tests/tool/look.py" "$@" && pass || fail "look.py $*"; }
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y angle -o plot.svg
xmllint --noout plot.svg && pass || fail "plot.svg is not well-formed"
grep -q "^<title>$examples/cells.zal</title>$" plot.svg &&
  grep -qx '<desc>Scatter plot of angle (Orientation) against x (Position): 24 points drawn as marks.</desc>' plot.svg &&
  pass || fail "plot title and description: $(grep -A1 '<title>' plot.svg)"
rsvg-convert plot.svg -o plot.png
# The box of a binned axis runs from edge to edge of its bins: angle's bins
# 0 to 17 are centred on 5 to 175.
look plot.png --size 800 600 --box -45 45 0 180 --marks -14.09 15 --marks 25.70 15 --marks -22.82 25 --marks 38.41 55 \
  --empty 0 170 --empty -40 60 --no-density
expect 0 "" "" -- plot "$examples/cells.zal" -x 0 -y ANGLE -o by_index.svg
same_file by_index.svg plot.svg
expect 1 "" "$examples/cells.zal: no axis '5'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
  -- plot "$examples/cells.zal" -x 5 -y 0
expect 1 "" "$examples/cells.zal: no axis 'depth'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" -- plot "$examples/cells.zal" -x x -y depth
# PNG and PDF, of the size asked for, with the title in the file.
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.png --width 640 --height 480 --title "Cell centres"
look plot.png --size 640 480 --box -45 45 -45 45 --marks -14.09 -18.93 --marks 3.96 13.88 --empty 30 -30 \
  --text Title "Cell centres" --text Description "Scatter plot of y (Position) against x (Position): 24 points drawn as marks."
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.pdf
pdftoppm -png -r 72 -singlefile plot.pdf from_pdf && look from_pdf.png --size 800 600 --box -45 45 -45 45 --marks -14.09 -18.93 --empty 30 -30
# A compressed SVG, and SVG on the standard output with its own title.
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.svg.gz
gzip -dc plot.svg.gz | xmllint --noout - && pass || fail "plot.svg.gz"
"$zal" plot - -x x -y y < "$examples/cells.zal" | grep -qx '<title>standard input</title>' && pass || fail "plot of standard input"

# Many points become a density image: two clusters that overlap, 30000
# points, in an SVG file far smaller than one mark for each point would make.
awk 'function g() { return sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand()) }
     BEGIN { srand(5); print "x,y,n"
             for (i = 0; i < 30000; i++) {
               if (i % 2) printf "%.4f,%.4f,%d\n", -10 + 4 * g(), 4 * g(), i % 7
               else printf "%.4f,%.4f,%d\n", 6 + 5 * g(), 4 + 5 * g(), i % 7 } }' > clusters.csv
"$zal" from-csv clusters.csv -o clusters.zal
box=$("$zal" info --json clusters.zal | jq -r '[.axes[0].box[], .axes[1].box[]] | map(tostring) | join(" ")')
read -r xlo xhi ylo yhi <<< "$box"
# The colour scale is linear unless --log-color asks for the logarithm.
for row in "|linear" "--log-color|logarithmic"; do
  # shellcheck disable=SC2086
  expect 0 "" "" -- plot clusters.zal -x x -y y ${row%%|*} -o dense.svg
  grep -qx "<desc>Density plot of y (Scalar) against x (Scalar): 30000 points in [0-9]* x [0-9]* cells, up to [0-9]* in one, on a ${row#*|} colour scale.</desc>" dense.svg &&
    [ "$(stat -c %s dense.svg)" -lt 1000000 ] && pass || fail "dense.svg ${row%%|*}: $(grep '<desc>' dense.svg), $(stat -c %s dense.svg) bytes"
  rsvg-convert dense.svg -o dense.png
  # shellcheck disable=SC2086
  look dense.png --size 800 600 --box $box --density -10 0 --density 6 4 --density -2 2 \
    --empty "$(awk -v v="$xhi" 'BEGIN { print v - 1 }')" "$(awk -v v="$ylo" 'BEGIN { print v + 1 }')"
done
expect 0 "" "" -- plot clusters.zal -x x -y y --kind scatter -o scattered.png
# shellcheck disable=SC2086
look scattered.png --box $box --marks -10 0 --marks 6 4 --no-density
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y --kind density -o few.png
look few.png --box -45 45 -45 45 --density -14.09 -18.93 --empty 30 -30
# --color-by colours the marks on a scale, at any count.
expect 0 "" "" -- plot clusters.zal -x x -y y --color-by x -o coloured.svg
grep -qx '<desc>Scatter plot of y (Scalar) against x (Scalar): 30000 points drawn as marks, coloured by x (Scalar).</desc>' coloured.svg &&
  pass || fail "--color-by: $(grep '<desc>' coloured.svg)"
rsvg-convert coloured.svg -o coloured.png
# shellcheck disable=SC2086
look coloured.png --box $box --density -10 0 --density 6 4
# An Integer axis of a few values gets a colour for each and a legend of
# them, here on marks laid into an image.
expect 0 "" "" -- plot clusters.zal -x x -y y --color-by n -o categories.pdf
# shellcheck disable=SC2086
look categories.pdf --box $box --legend 0 1 2 3 4 5 6

# One axis: a histogram, one bar for each bin that holds points.
expect 0 "" "" -- plot "$examples/cells.zal" -x angle -o histogram.svg
grep -qx '<desc>Histogram of angle (Orientation): 24 points in 15 bars.</desc>' histogram.svg && pass ||
  fail "histogram: $(grep '<desc>' histogram.svg)"
rsvg-convert histogram.svg -o histogram.png
look histogram.png --box 0 180 0 1 --bars 13 --no-density

# Points without a number on a plotted axis are counted, not lost.
printf 'x,y,c\n1,2,3\nnan,1,2\n2,nan,1\n3,4,nan\n4,5,6\n' > gaps.csv
"$zal" from-csv gaps.csv -o gaps.zal
for row in "-x x -y y|Scatter plot of y (Scalar) against x (Scalar): 3 points drawn as marks. 2 points left out: not-a-number or infinite values." \
           "-x x|Histogram of x (Scalar): 4 points in 50 bars. 1 point left out: not-a-number or infinite values." \
           "-x x -y y --color-by c|Scatter plot of y (Scalar) against x (Scalar): 3 points drawn as marks, coloured by c (Scalar). 2 points left out: not-a-number or infinite values; 1 point grey: not-a-number on c."; do
  # shellcheck disable=SC2086
  "$zal" plot gaps.zal ${row%%|*} -o gaps.svg
  grep -qxF "<desc>${row#*|}</desc>" gaps.svg && pass || fail "plot gaps.zal ${row%%|*}: $(grep '<desc>' gaps.svg)"
done

# look_at FILE ARGS...: look.py on a plot, an SVG rendered first.
look_at() {
  local file=$1
  shift
  case $file in *.svg) rsvg-convert "$file" -o "$file.png" && file=$file.png ;; esac
  look "$file" "$@"
}
# plot_says ARGS... -- DESCRIPTION: the plot's SVG describes it so.
plot_says() {
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  "$zal" plot "${args[@]}" -o said.svg
  grep -qxF "<desc>$2</desc>" said.svg && pass || fail "plot ${args[*]}: $(grep '<desc>' said.svg), expected [$2]"
}

# Evenly spread data give an even picture: every pair of bins of two
# 360-bin axes once, and an Integer axis of 360 values. Histogram bars and
# density cells cover whole bins (or values), the same number in each.
awk 'BEGIN { print "a,b,n"; for (i = 0; i < 360; i++) for (j = 0; j < 360; j++) printf "%d.5,%d.5,%d\n", i, j, j }' > flat.csv
"$zal" from-csv flat.csv -o flat.zal --axis a:Orientation:Quantized:0,359,0.5,1 --axis b:Orientation:Quantized:0,359,0.5,1 \
  --bin a --bin b
for row in "-x a -y b -o flat.png|--flat-density|each 2 bins of a by 2 bins of b, up to 4 in one" \
           "-x a -y n --kind density -o flat.svg|--flat-density|each 2 bins of a by 2 values of n, up to 4 in one" \
           "-x a -y b --bins 90 -o flat.pdf|--flat-density|each 4 bins of a by 4 bins of b, up to 16 in one" \
           "-x a -o flat.svg|--flat-bars|45 bars of 8 bins each" \
           "-x n -o flat.pdf|--flat-bars|45 bars of 8 values each" \
           "-x a --bins 7 -o flat.png|--flat-bars|6 bars of 60 bins each"; do
  IFS='|' read -r args check said <<< "$row"
  # shellcheck disable=SC2086
  "$zal" plot flat.zal $args
  # shellcheck disable=SC2086
  look_at "${args##* }" --box 0 360 0 360 $check 0.03
  # shellcheck disable=SC2086
  "$zal" plot flat.zal ${args% -o *} -o flat_said.svg
  grep -q "129600 points in \([0-9]* x [0-9]* cells, \)\?$said" flat_said.svg && pass ||
    fail "plot flat.zal ${args% -o *}: $(grep '<desc>' flat_said.svg), expected [$said]"
done

# Ticks a reader can take in: 5 to 10 of them at round steps, distinct and
# in one notation, large values with their offset shown once (Unix times of
# one day), at every size; checked in the words of a PDF.
awk 'BEGIN { print "t,v,w"; for (i = 0; i <= 200; i++) printf "%d,%.4f,%d\n", 1700000000 + 432 * i, -6.8 + 0.0555 * i, 6000 * i }' > times.csv
"$zal" from-csv times.csv -o times.zal
t_box="1700000000 1700086400"
for row in "-x t -y v|$t_box -6.8 4.3" "-x t -y v --width 400 --height 300|$t_box -6.8 4.3" \
           "-x t -y v --width 1600 --height 1200|$t_box -6.8 4.3" "-x w -y v|0 1200000 -6.8 4.3" \
           "-x v -y t|-6.8 4.3 $t_box" "-x v -y w --kind density|-6.8 4.3 0 1200000"; do
  # shellcheck disable=SC2086
  "$zal" plot times.zal ${row%%|*} -o ticks.pdf
  # shellcheck disable=SC2086
  look ticks.pdf --box ${row#*|} --ticks x --ticks y
done
"$zal" plot times.zal -x w -o ticks.pdf
look ticks.pdf --box 0 1200000 0 1 --ticks x
look ticks.pdf --ticks y

# Logarithmic axes: ticks at powers of ten, marks where they belong, values
# at or below 0 left out and counted.
awk 'BEGIN { print "x,y"; for (k = -20; k <= 40; k++) printf "%.3g,%.3g\n", 10 ^ (k / 10), 10 ^ (k / 20) }' > logs.csv
"$zal" from-csv logs.csv -o logs.zal
"$zal" plot logs.zal -x x -y y --log-x --log-y -o logs.pdf
look logs.pdf --box 0.01 10000 0.1 100 --log-x --log-y --ticks x --ticks y --marks 0.01 0.1 --marks 1 1 --marks 100 10 \
  --marks 10000 100 --empty 100 1
"$zal" plot logs.zal -x x --log-x -o logs.pdf
look logs.pdf --box 0.01 10000 0 1 --log-x --ticks x --bars 40
printf '0,1\n-3,2\n0.5,-1\n' >> logs.csv
"$zal" from-csv logs.csv -o logs.zal
plot_says logs.zal -x x -y y --log-x --log-y -- "Scatter plot of y (Scalar) against x (Scalar): 61 points drawn as marks. Both axes are logarithmic. 3 points left out: at or below 0 on a log axis."
plot_says logs.zal -x x -y y --log-x --kind density -- "Density plot of y (Scalar) against x (Scalar): 62 points in 304 x 239 cells, up to 1 in one, on a linear colour scale. The horizontal axis is logarithmic. 2 points left out: at or below 0 on a log axis."
plot_says logs.zal -x x --log-x --log-y -- "Histogram of x (Scalar): 62 points in 50 bars. Both axes are logarithmic. 2 points left out: at or below 0 on a log axis."

# Limits: the plot area spans them; points outside are counted.
"$zal" plot "$examples/cells.zal" -x x -y y --xlim -20:20 --ylim 0:30 -o limits.pdf
look limits.pdf --frame -20 20 0 30 --ticks x --ticks y --marks 3.96 13.88 --marks 15.92 1.87 \
  --says "17 points outside --xlim or --ylim"
"$zal" plot "$examples/cells.zal" -x x --xlim 0:40 --bins 8 -o limits.pdf
look limits.pdf --frame 0 40 0 1 --ticks x --bars 8 --says "10 points outside --xlim"
plot_says "$examples/cells.zal" -x x --xlim 0:40 --bins 8 -- "Histogram of x (Position): 14 points in 8 bars. 10 points outside --xlim."
plot_says "$examples/cells.zal" -x x -y y --ylim :0 -- "Scatter plot of y (Position) against x (Position): 10 points drawn as marks. 14 points outside --ylim."

# Marks and density cells at the edges of the box, drawn over its dashes.
printf 'x,y,k\n1,1,0\n2,2,1\n2,2,1\n2,2,1\n3,3,2\n3,3,2\n4,4,3\n5,1,0\n6,2,1\n1,4,4\n6,4,5\n' > edges.csv
"$zal" from-csv edges.csv -o edges.zal --axis x:Scalar:Real --axis y:Scalar:Real
on_box="--box 1 6 1 4 --over-box 1 1 --over-box 5 1 --over-box 6 2 --over-box 1 4 --over-box 6 4 --over-box 4 4"
for args in "" "--kind density --bins 5"; do
  # shellcheck disable=SC2086
  "$zal" plot edges.zal -x x -y y $args -o edges.png
  # shellcheck disable=SC2086
  look edges.png $on_box
done
# An Integer axis of a few values colours the marks by category, with a
# legend. The density's colours stand for counts on a linear scale, or on a
# logarithmic one; an Integer axis's cells are its values, and its box runs
# from the outer edge of the first to that of the last.
"$zal" from-csv edges.csv -o edges.zal
"$zal" plot edges.zal -x x -y y --color-by k -o edges.pdf
look edges.pdf --box 0.5 6.5 0.5 4.5 --legend 0 1 2 3 4 5 --category 1 1 0 --category 5 1 0 --category 2 2 1 \
  --category 6 2 1 --category 3 3 2 --category 4 4 3 --category 1 4 4 --category 6 4 5
plot_says edges.zal -x x -y y --color-by k -- "Scatter plot of y (Scalar) against x (Scalar): 11 points drawn as marks, coloured by k (Scalar), one colour for each of its 6 values."
for row in "|--scale-at 1 1 0.333 --scale-at 3 3 0.667 --scale-at 2 2 1" "--log-color|--scale-at 1 1 0 --scale-at 3 3 0.631 --scale-at 2 2 1"; do
  # shellcheck disable=SC2086
  "$zal" plot edges.zal -x x -y y --kind density ${row%%|*} -o edges.png
  # shellcheck disable=SC2086
  look edges.png --box 0.5 6.5 0.5 4.5 --empty 2 4 ${row#*|}
done
# --size and --alpha: big pale marks, which darken where they overlap.
"$zal" plot "$examples/cells.zal" -x x -y y --size 20 --alpha 0.3 -o marks.png
look marks.png --box -45 45 -45 45 --opacity 27.2 29.66 0.3 --covered 27.2 29.66 8 --covered -22.82 -26.11 8

# Nothing to draw says so in the plot.
"$zal" select "$examples/cells.zal" --where 'x > 1000' -o empty.zal
for args in "-x x -y y" "-x x -y y --kind density" "-x x" "-x x -y y --color-by angle"; do
  # shellcheck disable=SC2086
  "$zal" plot empty.zal $args -o empty.pdf
  look empty.pdf --says "0 points"
done

# A histogram stays in its frame: an infinite range draws no box, and
# infinite values are counted, not drawn. A periodic axis says so.
printf 'ZAL 1.0\nLayout\n  Dimensions=1\n    Axis: v Scalar Real [-inf inf] [-inf inf]\n  End Dimensions\nEnd Layout\nData (4 Records)\n  1\n  2\n  inf\n  3\nEnd Data\n' > infinite.zal
"$zal" plot infinite.zal -x v -o infinite.png
look infinite.png --within-frame
plot_says infinite.zal -x v -- "Histogram of v (Scalar): 3 points in 50 bars. 1 point left out: not-a-number or infinite values."
for row in "direction|direction (Orientation, periodic)" "hour|hour (Dimension, periodic)" "speed|speed (Intensity)"; do
  "$zal" plot "$examples/periodic.zal" -x "${row%%|*}" -o periodic.pdf
  look periodic.pdf --within-frame --says "${row#*|}"
done

# A plot is never written to a terminal.
script -qec "'$zal' plot '$examples/cells.zal' -x x" /dev/null < /dev/null > terminal.txt
rc=$?
[ "$rc" = 2 ] && grep -q '^plot: a plot is not written to a terminal; give -o FILE.png, .svg or .pdf (or redirect the output)' terminal.txt &&
  ! grep -q '<svg' terminal.txt && pass || fail "plot to a terminal: exit $rc, $(head -c 200 terminal.txt)"

# plot refusals: the format, the kind, sizes, axes.
for row in "-x x -y y -o plot.jpg|2|plot: plot.jpg: the name must end in .png, .svg or .pdf, which chooses the format" \
           "-x x -y y --kind density --color-by intensity|2|plot: --color-by colours marks, and --kind density draws none" \
           "-x x --color-by intensity|2|plot: --color-by colours marks, and a histogram (no -y) draws none" \
           "-x x -y y --color-by nope|1|$examples/cells.zal: no axis 'nope'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
           "-x x -y y --xlim 5|2|plot: --xlim 5: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --xlim 3:1|2|plot: --xlim 3:1: A must be below B" \
           "-x x -y y --ylim a:b|2|plot: --ylim a:b: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --ylim 0:inf|2|plot: --ylim 0:inf: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --log-x --xlim -1:10|2|plot: --xlim -1:10: a logarithmic axis (--log-x) takes limits above 0" \
           "-x x --log-y --ylim 0:10|2|plot: --ylim 0:10: a logarithmic axis (--log-y) takes limits above 0" \
           "-x x --bins 0|2|plot: --bins 0: give a whole number of bars or cells from 1 to 10000" \
           "-x x --bins 2.5|2|plot: --bins 2.5: give a whole number of bars or cells from 1 to 10000" \
           "-x x --bins 10001|2|plot: --bins 10001: give a whole number of bars or cells from 1 to 10000" \
           "-x x -y y --alpha 0|2|plot: --alpha 0: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --alpha 1.5|2|plot: --alpha 1.5: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --alpha nan|2|plot: --alpha nan: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --size 0|2|plot: --size 0: give the marks' diameter in pixels, a number above 0 and at most 100" \
           "-x x -y y --size 101|2|plot: --size 101: give the marks' diameter in pixels, a number above 0 and at most 100" \
           "-x x --alpha 0.5|2|plot: --alpha sets the marks, and a histogram (no -y) draws none" \
           "-x x -y y --kind density --size 3|2|plot: --size sets the marks, and --kind density draws none" \
           "-x x --log-color|2|plot: --log-color sets the colour scale of a density image or of --color-by, and a histogram (no -y) has neither" \
           "-x x -y y --kind scatter --log-color|2|plot: --log-color sets the colour scale of a density image or of --color-by, and --kind scatter without --color-by has neither" \
           "-x x -y y --kind scatter --bins 10|2|plot: --bins sets the bars of a histogram or the cells of a density image, and --kind scatter draws marks" \
           "-x x -y y --color-by intensity --bins 10|2|plot: --bins sets the bars of a histogram or the cells of a density image, and --color-by draws marks"; do
  IFS='|' read -r args code message <<< "$row"
  # shellcheck disable=SC2086
  expect "$code" "" "$message" -- plot "$examples/cells.zal" $args
done
expect 2 "" "*" -- plot "$examples/cells.zal" -x x -y y --kind hexagons
expect 2 "" "*" -- plot "$examples/cells.zal" -x x -y y --width 10
[ ! -e plot.jpg ] && pass || fail "a refused plot left plot.jpg"

# stats: a small file checked by hand, bins in centres with their counts.
expect 0 "$data/all_types.zal: 5 axes, 3 points

  # label type      count nan  min  max      mean       std        1%     50%      99%
  0 depth Integer       3   0   10   90        50  32.65986      10.8      50     89.2
  1 angle Real          3   0  -90 90.5 0.2078167  73.68884 -88.19753 0.12345 88.69247
  2 ring  Quantized     3   0    1  3.5  2.166667  1.027402      1.02       2     3.47
  3 phase Sampled       3   0 0.25 1.75         1 0.6123724     0.265       1    1.735
  4 gain  Integer       3   0   -5    5         0  4.082483      -4.9       0      4.9

ring (Quantized): points per bin centre, 3 of 6 bins in the box hold points
     1: 1    2: 1  3.5: 1

phase (Sampled): points per bin centre, 3 of 7 bins in the box hold points
   0.25: 1     1: 1  1.75: 1" "" -- stats "$data/all_types.zal"
# In a terminal each axis gets a histogram line: one cell for each value of
# a discrete axis that spans few, else 24 cells; blocks in UTF-8, else ASCII.
for row in "C.UTF-8|█           █          █|█ █  █" "C|@           @          @|@ @  @"; do
  IFS='|' read -r locale depth ring <<< "$row"
  LC_ALL=$locale script -qec "$zal stats $data/all_types.zal" /dev/null | tr -d '\r' > tty.txt
  grep -qxF "  0 depth Integer       3   0   10   90        50  32.65986      10.8      50     89.2 $depth" tty.txt &&
    grep -qxF "  2 ring  Quantized     3   0    1  3.5  2.166667  1.027402      1.02       2     3.47 $ring" tty.txt &&
    pass || fail "stats in a terminal ($locale): $(cat tty.txt)"
done
# The statistics of every type, against numpy's on the same values: the
# generated table (not-a-number, 32-bit integers to both ends, bins), the
# small file, and a column with no number at all.
printf 'empty,n\nnan,1\nnan,3\n' > no_numbers.csv
"$zal" from-csv no_numbers.csv -o no_numbers.zal
# Infinities: x holds both (its mean is not a number), y one (its mean is one).
printf 'ZAL 1.0\nLayout\n Dimensions=2\n  Axis: x Scalar Real [-inf inf] [-inf inf]\n  Axis: y Scalar Real [0 inf] [0 inf]\n End Dimensions\nEnd Layout\nData (6 Records)\n 1 1\n 2 2\n 3 3\n inf 4\n -inf inf\n 4 5\nEnd Data\n' > infinite.zal
for f in table.zal.gz "$data/all_types.zal" "$data/small_values.zal" no_numbers.zal infinite.zal; do
  "$zal" csv "$f" > stats_table.csv && "$zal" csv --bins "$f" > stats_ids.csv && "$zal" stats --json "$f" > stats.json &&
    "$py" "$src/tests/tool/compare_stats.py" stats_table.csv stats_ids.csv stats.json && pass || fail "stats of $f against numpy"
done
# Bins past 40 are summed up by the least and most full; --json lists them.
"$zal" stats --json table.zal.gz > stats.json && "$zal" stats table.zal.gz > stats.txt
least=$(jq '.axes[3].bins | min_by(.count).count' stats.json) most=$(jq '.axes[3].bins | max_by(.count).count' stats.json)
grep -qx "bin (Quantized): points per bin centre, $(jq '.axes[3].bins | length' stats.json) of 1440 bins in the box hold points" stats.txt &&
  grep -qx "  from $least (at [-0-9.]*) to $most (at [-0-9.]*) in a bin; --json lists every bin" stats.txt && pass ||
  fail "stats of many bins: $(grep -A1 '^bin ' stats.txt)"
"$zal" stats --json no_numbers.zal > stats.json
jq -e '.axes[0] | .count == 0 and .nan == 2 and .mean == null and .p50 == null' stats.json > /dev/null && pass ||
  fail "stats of a column without numbers: $(cat stats.json)"
expect 0 "*" "" -- stats no_numbers.zal
grep -q '^  0 empty Real        0   2   -   -    -   -    -   -    -$' stdout.txt && pass || fail "stats text of no numbers: $(cat stdout.txt)"
expect 1 "" "missing.zal: cannot open: No such file or directory" -- stats --json missing.zal
# JSON has no infinities: they are the strings "inf" and "-inf", and
# not-a-number is null, so that the three are told apart.
"$zal" stats --json infinite.zal > stats.json
jq -e '[.axes[] | [.min, .max, .mean, .std, .p50]] == [["-inf", "inf", null, null, 2.5], [1, "inf", "inf", null, 3.5]]' \
  stats.json > /dev/null && pass || fail "stats --json of infinities: $(cat stats.json)"
"$zal" info --json infinite.zal > info.json
jq -e '[.axes[] | .range, .box, .extent] == [["-inf", "inf"], ["-inf", "inf"], ["-inf", "inf"], [0, "inf"], [0, "inf"], [0, "inf"]]' \
  info.json > /dev/null && pass || fail "info --json of infinities: $(cat info.json)"
# The terminal histogram spans the finite values, 1 to 4; an infinity counts
# in the end cell on its side.
LC_ALL=C.UTF-8 script -qec "$zal stats infinite.zal" /dev/null | tr -d '\r' > tty.txt
grep -qxF "  0 x     Real     6   0 -inf inf    -   -    - 2.5   - █       ▄       ▄      █" tty.txt &&
  grep -qxF "  1 y     Real     6   0    1 inf  inf   - 1.05 3.5   - ▄     ▄     ▄     ▄    █" tty.txt && pass ||
  fail "stats histogram of infinities: $(cat tty.txt)"
# Values too small for four decimals are counted as they are stored, and JSON
# gives each as the double of its shortest text.
"$zal" stats --json "$data/small_values.zal" > stats.json
grep -qF '"min": 1.2e-05,' stats.json && grep -qF '"p50": 0.0001,' stats.json &&
  jq -e '(.axes[0] | .count == 5 and .nan == 1 and .max == 3.3999999521443642e+38) and
         [.axes[1].bins[].centre] == [0, 0.0333, 0.0666, 0.09990001, 0.23310001, 0.999]' stats.json > /dev/null &&
  pass || fail "stats --json of small values: $(cat stats.json)"
expect 0 "*" "" -- stats "$data/small_values.zal"
grep -q '^  0 size  Real          5   1 1.2e-05 3.4e+38 ' stdout.txt && pass || fail "stats of small values: $(cat stdout.txt)"

# --json on check and info: one document, for jq.
expect 1 "*" "" -- check --json "$examples/minimal.zal" outside.zal missing.zal
jq -e --arg m "$examples/minimal.zal" '.files == [
  {"file": $m, "ok": true, "dimensions": 1, "points": 3},
  {"file": "outside.zal", "ok": false, "error": {"kind": "value", "line": 8,
   "message": "ZAL error: integer data point 9 is outside bounding box in line 8."}},
  {"file": "missing.zal", "ok": false, "error": {"kind": "stream", "line": null,
   "message": "cannot open: No such file or directory"}}]' stdout.txt > /dev/null && pass || fail "check --json: $(cat stdout.txt)"
"$zal" info --json "$data/all_types.zal" > info.json
jq -e '.version == 1.0 and .dimensions == 5 and .points == 3 and
  .axes[1] == {"index": 1, "label": "angle", "class": "Orientation", "type": "Real", "modifiers": ["Periodic"],
               "range": [-180, 180], "box": [-90, 90.5], "extent": [-180, 180], "cell_radius": 0} and
  (.axes[2] | .type == "Quantized" and .modifiers == ["Uniform"] and .range == [0, 9] and .box == [2, 7] and
   .zero == 0 and .step == 0.5 and .extent == [-0.25, 4.75] and .cell_radius == 0.25) and
  .context == [{"name": "units", "value": "mm"}, {"name": "operator", "value": "lab7"}, {"name": "note", "value": "a"}]' \
  info.json > /dev/null && pass || fail "info --json: $(cat info.json)"

# select: the points and axes chosen, compared with awk on the CSV.
"$zal" csv "$examples/cells.zal" > cells_all.csv
selects() {
  local expected=$1
  shift
  "$zal" select "$examples/cells.zal" "$@" > selected.zal 2> stderr.txt && "$zal" check selected.zal > /dev/null &&
    "$zal" csv selected.zal > selected.csv && [ ! -s stderr.txt ] && [ "$(cat selected.csv)" = "$expected" ] && pass ||
    fail "select $*: [$(cat selected.csv)] [$(cat stderr.txt)], expected [$expected]"
}
selects "$(awk -F, 'NR == 1 || ($3 > 2000 && $1 > -20 && $1 < 20)' cells_all.csv)" --where 'intensity > 2000 and abs(x) < 20'
selects "$(awk -F, 'NR == 1 || !($4 < 100 || $5 > 3)' cells_all.csv)" --where 'not (angle < 100 or phase > 3)'
selects "$(awk -F, 'NR == 1 || $1 * 2 + $2 >= 10' cells_all.csv)" --where '2*X + y >= 10'
selects "$(awk -F, '{ print $4 "," $1 }' cells_all.csv)" --axes angle,0
selects "$(head -6 cells_all.csv)" --head 5
selects "$(head -1 cells_all.csv; tail -3 cells_all.csv)" --tail 3
selects "$(head -1 cells_all.csv)" --head 0
selects "$(cat cells_all.csv)" --head 100
selects "$(awk -F, 'NR == 1 || $3 < 1000' cells_all.csv | head -3)" --where 'intensity < 1000' --head 2
selects "$(head -1 cells_all.csv)" --where 'x > 1000'
# Words that begin like the operators are labels.
printf 'order,notch,android\n1,2,3\n5,6,7\n' > words.csv
"$zal" from-csv words.csv -o words.zal
"$zal" select words.zal --where 'order > 1 and notch < 6 or android == 3' | "$zal" csv - > words_out.csv
[ "$(cat words_out.csv)" = "$(printf 'order,notch,android\n1,2,3')" ] && pass || fail "select on words: $(cat words_out.csv)"
# A comparison with not-a-number never holds.
"$zal" select gaps.zal --where 'x > 0' --axes x | "$zal" csv - > nan_out.csv
[ "$(cat nan_out.csv)" = "$(printf 'x\n1.0000\n2.0000\n3.0000\n4.0000')" ] && pass || fail "select with nan: $(cat nan_out.csv)"
# The expression sees the stored values, not four decimals of them.
"$zal" select "$data/small_values.zal" --where 'size > 0.00001 and size < 0.00002' -o small_selected.zal &&
  [ "$("$zal" check small_selected.zal)" = "small_selected.zal: ok (2 axes, 2 points)" ] && pass ||
  fail "select --where on small values: $("$zal" check small_selected.zal)"
# --sample: n points in their order, the same for the same seed.
"$zal" select "$examples/cells.zal" --sample 5 --seed 7 | "$zal" csv - | tail -n +2 > sample1.csv
"$zal" select "$examples/cells.zal" --sample 5 --seed 7 | "$zal" csv - | tail -n +2 > sample2.csv
"$zal" select "$examples/cells.zal" --sample 5 --seed 8 | "$zal" csv - | tail -n +2 > sample3.csv
same_file sample1.csv sample2.csv
[ "$(wc -l < sample1.csv)" = 5 ] && [ "$(grep -nxFf sample1.csv cells_all.csv | cut -d: -f2- | diff - sample1.csv)" = "" ] &&
  ! cmp -s sample1.csv sample3.csv && pass || fail "select --sample: $(cat sample1.csv) / $(cat sample3.csv)"
selects "$(cat cells_all.csv)" --sample 30
# Ranges and boxes stay as declared; --refit shrinks the boxes to the values.
"$zal" select "$examples/cells.zal" --where 'x > 0 and intensity < 3000' -o kept.zal
"$zal" select "$examples/cells.zal" --where 'x > 0 and intensity < 3000' --refit -o refit.zal
"$zal" info --json kept.zal | jq -c '[.axes[] | [.range, .box]]' > kept.json
"$zal" info --json refit.zal | jq -c '[.axes[] | [.range, .box]]' > refit.json
"$zal" csv --bins refit.zal | awk -F, 'NR > 1 { for (i = 1; i <= 5; i++) { v = $i + 0
  if (NR == 2 || v < lo[i]) lo[i] = v; if (NR == 2 || v > hi[i]) hi[i] = v } }
  END { printf "[[[-50,50],[%s,%s]],[[-50,50],[%s,%s]],[[0,4095],[%s,%s]],[[0,17],[%s,%s]],[[0,11],[%s,%s]]]\n",
        lo[1], hi[1], lo[2], hi[2], lo[3], hi[3], lo[4], hi[4], lo[5], hi[5] }' > refit_expected.json
[ "$(cat kept.json)" = '[[[-50,50],[-45,45]],[[-50,50],[-45,45]],[[0,4095],[100,4000]],[[0,17],[0,17]],[[0,11],[0,11]]]' ] &&
  [ "$(cat refit.json)" = "$(cat refit_expected.json)" ] && pass ||
  fail "select boxes: $(cat kept.json) / $(cat refit.json), expected $(cat refit_expected.json)"
# select refusals. A fault in the expression is a wrong command line, found
# before the file is read; an unknown axis is the file's.
expect 2 "" "--where: unexpected operator \">\" at character 13
  intensity > > 100
              ^" -- select missing.zal --where 'intensity > > 100'
for row in "x = 3|--where: '=' assigns; '==' compares at character 3|    ^" \
           "x > 1 and|--where: unexpected end of expression|           ^" \
           "(x > 1|--where: missing parenthesis at the end|        ^" \
           "x > 1 and and y|--where: unexpected operator \"and\" at character 11|            ^" \
           "not not x|--where: unexpected operator \"not\" at character 5|      ^" \
           "!|--where: unexpected end of expression|   ^" \
           "x++|--where: unexpected end of expression|     ^" \
           "x > 1 or not|--where: unexpected end of expression|              ^" \
           "- ? x : y|--where: unexpected operator \"?\" at character 3|    ^" \
           "x > 1e400|--where: '1e400' is beyond the range of a double (about 1.8e308) at character 5|      ^" \
           "x > 2e|--where: '2e' is not a number: its exponent has no digits at character 5|      ^" \
           "x > 3 ? 1|--where: '?' has no ':' after it at character 7 (A ? B : C)|        ^" \
           "x : 1|--where: ':' has no '?' before it at character 3 (A ? B : C)|    ^" \
           "x > sum()|--where: too few parameters for function \"sum\" at character 9|          ^" \
           "x > \"a\"|--where: unexpected string at character 5; EXPR takes numbers and axis labels|      ^" \
           "   |--where: the expression is empty|  ^"; do
  IFS='|' read -r expression message caret <<< "$row"
  expect 2 "" "$message
  $expression
$caret" -- select "$examples/cells.zal" --where "$expression"
done
expect 2 "*" "*" -- select "$examples/cells.zal" --where 'x > 1, y < 2'
expect 2 "*" "*" -- select "$examples/cells.zal" --where 'nosuch(x) > 1'
grep -q "^--where: unknown function 'nosuch' at character 1; the functions are abs, .*sqrt" stderr.txt && pass ||
  fail "unknown function: $(cat stderr.txt)"
expect 1 "" "$examples/cells.zal: --where: no axis 'depth' at character 10; the axes are x, y, intensity, angle, phase (or indices 0 to 4)
  x > 1 or depth < 2
           ^" -- select "$examples/cells.zal" --where 'x > 1 or depth < 2'
# Labels that are no plain names stand in backquotes; without them, the
# message says so.
printf 'temp-max,Sepal.Length,x\n31,6.6,1\n20,7.0,2\n35,5.0,3\n' > labels.csv
"$zal" from-csv labels.csv -o labels.zal
for row in '`temp-max` > 30|31,6.6000,1 35,5.0000,3' \
           '`Sepal.Length` >= 6.5 and `TEMP-MAX` > 30|31,6.6000,1' \
           '`x` > 1 and x < 3 or `x` == 3|20,7.0000,2 35,5.0000,3'; do
  IFS="|" read -r expression selected <<< "$row"
  got=$("$zal" select labels.zal --where "$expression" | "$zal" csv - | tail -n +2 | tr '\n' ' ')
  [ "$got" = "$selected " ] && pass || fail "--where '$expression' selected [$got], expected [$selected ]"
done
expect 1 "" "labels.zal: --where: no axis 'max' at character 6; the axes are temp-max, Sepal.Length, x (or indices 0 to 2); write a label that is not a plain name in backquotes: \`temp-max\`
  temp-max > 30
       ^" -- select labels.zal --where 'temp-max > 30'
for row in '`temp > 30|--where: '"'"'`'"'"' has no closing '"'"'`'"'"' at character 1 (`LABEL`)|  ^' \
           '`` > 30|--where: empty label in backquotes at character 1|  ^' \
           'Sepal.Length > 6|--where: unexpected token ".Length > 6 " at character 6; a label that is not a plain name goes in backquotes: `Sepal.Length`|       ^'; do
  IFS='|' read -r expression message caret <<< "$row"
  expect 2 "" "$message
  $expression
$caret" -- select labels.zal --where "$expression"
done
expect 1 "" "$examples/cells.zal: no axis 'nope'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
  -- select "$examples/cells.zal" --axes x,nope
expect 1 "" "$examples/cells.zal: axis 'x' is named twice in --axes x,X" -- select "$examples/cells.zal" --axes x,X
for args in "--head 1 --tail 1" "--head 1 --sample 1" "--seed 3" "--head -1" "--sample x"; do
  # shellcheck disable=SC2086
  expect 2 "" "*" -- select "$examples/cells.zal" $args
done
# A count that is no count is named with its value, in one line.
for option in --head --tail --sample; do
  for value in -1 1.5 99999999999999999999; do
    expect 2 "" "$option: '$value' is not a number of points (a whole number, 0 or more)
Run with --help for more information." -- select "$examples/cells.zal" "$option" "$value"
  done
done

# concat: parts join back into the whole; ranges and boxes are unions.
"$zal" select "$examples/cells.zal" --head 10 -o part1.zal
"$zal" select "$examples/cells.zal" --tail 14 -o part2.zal
"$zal" concat part1.zal part2.zal -o joined.zal
"$zal" cat "$examples/cells.zal" > cells_canon.zal
same_file joined.zal cells_canon.zal
"$zal" select "$examples/cells.zal" --head 10 --refit -o part1.zal
"$zal" select "$examples/cells.zal" --tail 14 --refit -o part2.zal
"$zal" select "$examples/cells.zal" --refit -o whole_refit.zal
"$zal" concat part1.zal part2.zal > joined.zal
same_file joined.zal whole_refit.zal
# The first file's context; the union of differing ranges and boxes.
layout() {  # AXES CONTEXT VALUES
  printf 'ZAL 1.0\nLayout\n Dimensions=%s\n%b End Dimensions\n Context\n%b End Context\nEnd Layout\nData (1 Records)\n %s\nEnd Data\n' \
    "$(printf '%b' "$1" | grep -c Axis)" "$1" "$2" "$3"
}
axes='  Axis: n Scalar Integer [0 5] [1 2]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.5] [0 9]\n'
layout "$axes" '  site = north\n' '1 3' > a.zal
layout '  Axis: n Scalar Integer [-3 4] [0 4]\n  Axis: b Orientation Quantized(Uniform) [2 12 0.0 0.5] [2 12]\n' '  site = south\n  run = 2\n' '4 12' > b.zal
"$zal" concat a.zal b.zal > ab.zal
grep -q "Axis:	n	Scalar	Integer  	\[-3 5\] 	\[0 4\]" ab.zal &&
  grep -q "Axis:	b	Orientation	Quantized(Uniform)  	\[0 12 0.0000 0.5000\] 	\[0 12\]" ab.zal &&
  [ "$("$zal" context ab.zal)" = "site = north" ] && [ "$("$zal" csv --bins ab.zal)" = "$(printf 'n,b\n1,3\n4,12')" ] &&
  pass || fail "concat: $(cat ab.zal)"
# A mismatch names the file and the axis. Each row: the second file's axes, the message.
for row in "  Axis: m Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 0 ('m') has label 'm' where a.zal has 'n'" \
           "  Axis: n Other Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 0 ('n') has class 'Other' where a.zal has 'Scalar'" \
           "  Axis: n Scalar Real [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 0 ('n') has type Real where a.zal has Integer" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Periodic,Uniform) [0 9 0.0 0.5] [0 9]\n|axis 1 ('b') has modifiers (Periodic,Uniform) where a.zal has (Uniform)" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Sampled(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 1 ('b') has type Sampled where a.zal has Quantized" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 1.0 0.5] [0 9]\n|axis 1 ('b') has bin origin 1.0000 where a.zal has 0.0000" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.25] [0 9]\n|axis 1 ('b') has step size 0.2500 where a.zal has 0.5000" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n|1 axis where a.zal has 2"; do
  values="1 3"
  case ${row%%|*} in *Axis:*Axis:*) ;; *) values=1 ;; esac
  layout "${row%%|*}" "" "$values" > c.zal
  expect 1 "" "c.zal: ${row#*|}" -- concat a.zal a.zal c.zal -o never.zal
done
[ ! -e never.zal ] && pass || fail "a refused concat wrote its output"
expect 2 "" "zal: '-' (the standard input) is given more than once; it can be read only once" -- concat - a.zal - < a.zal

# context: listed, set, replaced and removed.
expect 0 "instrument = scope-3
objective = 40x
operator = lab7
date = 2026-11-30" "" -- context "$examples/cells.zal"
expect 0 "" "" -- context "$data/all_types.zal" --set operator=lab8 --set batch=12 --unset NOTE -o edited.zal
expect 0 "units = mm
operator = lab8
batch = 12" "" -- context edited.zal
expect 0 "" "edited.zal: warning: --unset nothing: there is no context variable 'nothing'" -- context edited.zal --unset nothing -o edited.zal
expect 0 "units = mm
operator = lab8
batch = 12" "" -- context edited.zal
expect 0 "" "" -- context edited.zal --unset units --set units=cm -o edited.zal
expect 0 "operator = lab8
batch = 12
units = cm" "" -- context edited.zal
# -i replaces the file itself, through a symbolic link, which stays one; without
# -o or -i the changed set goes to standard output and the file is unchanged.
cp edited.zal before_i.zal
ln -s edited.zal edited_link.zal
expect 0 "*" "" -- context edited_link.zal --set site=north
"$zal" context edited.zal --set site=north | "$zal" context - > stdout_context.txt
[ "$(tail -1 stdout_context.txt)" = "site = north" ] && pass || fail "context --set to standard output"
same_file edited.zal before_i.zal
expect 0 "" "" -- context edited_link.zal -i --set site=north
expect 0 "" "" -- context edited.zal --in-place --unset operator
expect 0 "batch = 12
units = cm
site = north" "" -- context edited.zal
[ -L edited_link.zal ] && pass || fail "context -i: the link was replaced"
"$zal" context edited.zal --set site=south -o edited_o.zal
"$zal" context edited.zal --set site=south -i
same_file edited.zal edited_o.zal
expect 2 "" "--output excludes --in-place
Run with --help for more information." -- context edited.zal --set a=1 -i -o other.zal
expect 2 "" "zal context: -i writes a changed file; give --set or --unset" -- context edited.zal -i
expect 2 "" "zal context: -i replaces a file; the standard input ('-') is none" -- context - -i --set a=1
[ ! -e other.zal ] && pass || fail "context -i -o wrote other.zal"
"$zal" context edited.zal --help | grep -q "goes to standard output unless -o or -i is given" && pass ||
  fail "context --help: where the data set goes"
for row in "--set|bad name=1|--set bad name=1: context name 'bad name' cannot be written: it holds whitespace" \
           "--set|End=1|--set End=1: context name 'End' would close the context section" \
           "--set|novalue|--set novalue: expected NAME=VALUE"; do
  IFS='|' read -r option value message <<< "$row"
  expect 1 "" "$message" -- context edited.zal "$option" "$value" -o edited.zal
done
expect 2 "" "zal context: -o writes a changed file; give --set or --unset" -- context edited.zal -o other.zal
[ ! -e other.zal ] && pass || fail "context -o without a change wrote a file"

# Context lists are copied and changed in one walk: 100,000 variables through
# select, concat, cat, context and from-csv, with 40,000 options at once (a
# walk of the list for each would take minutes), every variable in its place.
awk 'BEGIN { print "ZAL 1.0\nLayout\n Dimensions=1\n  Axis: n Scalar Integer [0 9] [0 9]\n End Dimensions\n Context"
             for (i = 0; i < 100000; i++) printf "  v%d = %d\n", i, i
             print " End Context\nEnd Layout\nData (2 Records)\n 1\n 2\nEnd Data" }' > many.zal
"$zal" context many.zal > many.txt
[ "$(wc -l < many.txt)" = 100000 ] && pass || fail "context of 100,000 variables: $(wc -l < many.txt) lines"
for args in "select many.zal" "concat many.zal many.zal" "cat many.zal"; do
  # shellcheck disable=SC2086
  "$zal" $args -o copied.zal && "$zal" context copied.zal | cmp -s - many.txt && pass || fail "zal $args: the context differs"
done
# Even i below 40,000 replace v<i> and add w<i>; --unset V<i> (any letter
# case) removes i = 1 mod 4 first.
sets=() contexts=() unsets=()
for ((i = 0; i < 40000; i += 2)); do sets+=(--set "v$i=x" --set "w$i=$i"); contexts+=(--context "v$i=x" --context "w$i=$i"); done
for ((i = 1; i < 40000; i += 4)); do unsets+=(--unset "V$i"); done
changed() {  # UNSET: the list expected, with the variables i = 1 mod 4 below 40,000 removed or not
  awk -v unset="$1" 'BEGIN { for (i = 0; i < 100000; i++) {
                               if (unset && i < 40000 && i % 4 == 1) continue
                               printf "v%d = %s\n", i, (i < 40000 && i % 2 == 0) ? "x" : i }
                             for (i = 0; i < 40000; i += 2) printf "w%d = %d\n", i, i }'
}
"$zal" context many.zal "${unsets[@]}" "${sets[@]}" -o edited_many.zal && "$zal" context edited_many.zal | cmp -s - <(changed 1) &&
  pass || fail "context --set and --unset on 100,000 variables"
"$zal" cat many.zal "${contexts[@]}" -o edited_many.zal && "$zal" context edited_many.zal | cmp -s - <(changed "") &&
  pass || fail "cat --context on 100,000 variables"
"$zal" from-csv one.csv "${contexts[@]}" -o edited_many.zal &&
  "$zal" context edited_many.zal | cmp -s - <(awk 'BEGIN { for (i = 0; i < 40000; i += 2) printf "v%d = x\nw%d = %d\n", i, i, i }') &&
  pass || fail "from-csv with 40,000 --context"
# --unset of a name given again finds none left.
expect 0 "" "many.zal: warning: --unset v0: there is no context variable 'v0'" -- context many.zal --unset V0 --unset v0 -o edited_many.zal
[ "$("$zal" context edited_many.zal | head -1)" = "v1 = 1" ] && pass || fail "--unset V0 --unset v0"

# --threads: the same results with and without threads, on files and pipes
# (compressed or not); each input is read as one data set and nothing after.
"$zal" --threads 1 cat table.zal.gz > one_thread.zal
for threads in 0 4; do
  "$zal" --threads $threads cat table.zal.gz > threads.zal && same_file threads.zal one_thread.zal
  gzip -dc table.zal.gz | "$zal" --threads $threads cat - > threads.zal && same_file threads.zal one_thread.zal
  "$zal" --threads $threads stats --json one_thread.zal > threads.json && "$zal" --threads 1 stats --json - < one_thread.zal |
    sed 's/"file": "-"/"file": "one_thread.zal"/' | cmp -s - threads.json && pass || fail "stats with $threads threads"
done
{ cat "$examples/minimal.zal"; echo "words after the data"; } | "$zal" --threads 4 check - > stdout.txt &&
  [ "$(cat stdout.txt)" = "-: ok (1 axis, 3 points)" ] && pass || fail "check of a pipe with words after the data"
expect 2 "" "*" -- --threads -1 check "$examples/minimal.zal"
expect 2 "" "*" -- --threads many check "$examples/minimal.zal"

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
            "from-csv one.csv" "check --json canon.zal" "info --json canon.zal" "stats canon.zal" "stats --json canon.zal" \
            "select canon.zal" "concat canon.zal canon.zal" "context edited.zal" "plot canon.zal -x count"; do
  # shellcheck disable=SC2086
  "$zal" $args > /dev/full 2> stderr.txt
  rc=$?
  [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "standard output: write failed: No space left on device" ] && pass ||
    fail "zal $args > /dev/full exited $rc, stderr [$(cat stderr.txt)]"
done
# A write stopped on the way leaves nothing: the new file has no name until it
# is complete (or, where the system cannot do that, SIGTERM removes it). A
# compressed copy of 800,000 points takes long enough to be caught writing.
"$zal" concat $(printf 'table.zal.gz %.0s' $(seq $((800000 / rows)))) -o big.zal
writing() { ls -A | grep -q '^\.zal-' || ls -l "/proc/$1/fd" 2>/dev/null | grep -q '(deleted)'; }
for signal in TERM KILL; do
  "$zal" --threads 1 cat big.zal -o held.zal.gz &
  writer=$!
  for _ in $(seq 500); do writing $writer && break; sleep 0.01; done
  kill -$signal $writer
  wait $writer
  rc=$?
  [ "$rc" = $((128 + $(kill -l $signal))) ] && [ -z "$(ls -A | grep '^\.zal-')" ] && [ ! -e held.zal.gz ] && pass ||
    fail "SIG$signal: exit $rc, left $(ls -A | grep '^\.zal-' | tr '\n' ' ')"
done
rm -f big.zal
# Messages quoting a file name, a label or an axis name stay on one line.
cp zero.zal $'bad\nname.zal'
expect 1 "" 'bad\nname.zal: ZAL error: number in '"'Dimensions=0'"' in line 1 must greater than zero' -- check $'bad\nname.zal'
printf '"a\nb",c\n1,2\n' > newline.csv
expect 1 "" "newline.csv:1: column name 'a\\nb' cannot be an axis label: it holds whitespace (--rename 'a\\nb=NEW' gives it another)" -- from-csv newline.csv
expect 1 "" "canon.zal: no axis 'co\\tunt'; the axis is count (or index 0)" -- plot canon.zal -x count -y $'co\tunt'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
