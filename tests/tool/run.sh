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
expect 2 "" "*" -- frobnicate
expect 0 "*" "" -- --help
for sub in check info cat csv from-csv plot; do expect 0 "*" "" -- "$sub" --help; done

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
