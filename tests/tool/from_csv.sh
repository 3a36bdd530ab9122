#!/usr/bin/env bash
# End-to-end checks of zal from-csv: exit codes, messages and output bytes.
# Usage: from_csv.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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
refuses 'x,name\n1.5,ant\n' "in.csv:2: column 'name': 'ant' is not a number (--columns can leave a column of text out)"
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

generated_table
# CSV -> ZAL -> CSV gives the same numbers on a generated table of every type:
# Reals of four decimals below 1000 and whole ones up to 10^8, 32-bit integers
# to both ends, not-a-number, bin centres put back into their bins (each comes
# back as the float centre of its bin, which has the same four decimals).
"$zal" from-csv table.csv "${import_args[@]}" -o table.zal.gz && "$zal" csv table.zal.gz > table_back.csv &&
  paste -d, table.csv table_back.csv | awk -F, '
    NR == 1 && $0 != "x,big,count,bin,phase,x,big,count,bin,phase" { exit 1 }
    NR > 1 && (($1 "") != ($6 "") || ($2 "") != ($7 "") || ($3 "") != ($8 "") ||
               sprintf("%.4f", $9) != $4 || sprintf("%.4f", $10) != $5) {
      print "line " NR ": " $0; exit 1 }' && pass || fail "CSV -> ZAL -> CSV of the generated table"

# from-csv reads a table twice and holds none of it: a file is opened again,
# other input is copied to an unnamed file in $TMPDIR that goes with it. The
# table spans chunks, and its column z turns Real after a chunk (its -0 read
# as the integer 0 first). Each way in gives the file that a regular standard
# input gives, and leaves $TMPDIR empty.
awk 'BEGIN { print "x,n,z"; for (i = 0; i < 700000; i++) printf "%d.25,%d,%s\n", i % 1000, i, i == 0 ? "-0" : i == 690000 ? "0.5" : i % 5 }' > twice.csv
gzip -1 -c twice.csv > twice.csv.gz
mkdir spill
"$zal" from-csv - < twice.csv > twice.zal
for way in "from-csv twice.csv" "from-csv twice.csv.gz" "from-csv - <pipe twice.csv" "from-csv - <pipe twice.csv.gz" \
           "from-csv - <file twice.csv.gz"; do
  read -r -a words <<< "${way%%<*}"
  if [ "$way" != "${way%%<pipe*}" ]; then
    # shellcheck disable=SC2002  # a pipe, which cannot be read twice
    cat "${way##*<pipe }" | TMPDIR=$PWD/spill "$zal" "${words[@]}" > way.zal 2> stderr.txt
  elif [ "$way" != "${way%%<file*}" ]; then
    TMPDIR=$PWD/spill "$zal" "${words[@]}" < "${way##*<file }" > way.zal 2> stderr.txt
  else
    TMPDIR=$PWD/spill "$zal" "${words[@]}" > way.zal 2> stderr.txt
  fi
  if [ ! -s stderr.txt ] && cmp -s <(grep -v '^# made from' way.zal) <(grep -v '^# made from' twice.zal) &&
    [ -z "$(ls -A spill)" ]; then
    pass
  else
    fail "zal $way: [$(head -c 200 stderr.txt)], or another file, or a file left in TMPDIR"
  fi
done
if [ "$("$zal" csv twice.zal | sed -n '2p;690002p;700001p')" = "$(printf 'x,n,z\n0.2500,0,0.0000\n0.2500,690000,0.5000\n999.2500,699999,4.0000' | tail -3)" ] &&
  grep -q "Axis:	z	Scalar	Real  	\[0.0000 4.0000\]" twice.zal; then
  pass
else
  fail "from-csv of twice.csv: $(grep Axis twice.zal)"
fi
# A standard input read part of the way in is read from there on, twice.
printf 'a line before\nx\n1\n' > after_line.csv
{ IFS= read -r _; TMPDIR=$PWD/spill "$zal" from-csv - -o after_line.zal; } < after_line.csv
if [ "$("$zal" csv after_line.zal)" = "$(printf 'x\n1')" ] && [ -z "$(ls -A spill)" ]; then
  pass
else
  fail "from-csv of a standard input read part of the way in: [$("$zal" csv after_line.zal)]"
fi
if printf 'x\n1\n' | TMPDIR=$PWD/none "$zal" from-csv - 2> stderr.txt ||
  [ "$(cat stderr.txt)" != "-: cannot make a temporary file in $PWD/none to read the input twice: No such file or directory" ]; then
  fail "from-csv of a pipe without a TMPDIR: [$(cat stderr.txt)]"
else
  pass
fi

# Every name of the header that cannot be a label is told at once, one line
# each. Each row: the header, the messages.
for row in "mass [kg],len [m],n|in.csv:1: column name 'mass [kg]' cannot be an axis label: it holds whitespace (--rename 'mass [kg]=NEW' gives it another)
in.csv:1: column name 'len [m]' cannot be an axis label: it holds whitespace (--rename 'len [m]=NEW' gives it another)" \
           "a,,b(1),a|in.csv:1: column 2 has no name
in.csv:1: column name 'b(1)' cannot be an axis label: it holds one of '[],=():' beside other characters (--rename 'b(1)=NEW' gives it another)
in.csv:1: columns 1 and 4 are both named 'a'; axis labels must differ (--rename OLD=NEW gives one another)"; do
  IFS='|' read -r -d '' header message <<< "$row"
  message=${message%$'\n'}
  refuses "$header\n1,2,3,4\n" "$message"
done
# Of 130 such names, 100 are told and the rest counted.
awk 'BEGIN { for (i = 0; i < 130; i++) printf "%sc %d", (i ? "," : ""), i; print ""; for (i = 0; i < 130; i++) printf "%s1", (i ? "," : ""); print "" }' > spaced.csv
"$zal" from-csv spaced.csv 2> stderr.txt
if [ "$(wc -l < stderr.txt)" = 101 ] && [ "$(tail -1 stderr.txt)" = "spaced.csv:1: and 30 more faults in the names of the columns" ] &&
  grep -q "^spaced.csv:1: column name 'c 99' cannot be an axis label: it holds whitespace (--rename 'c 99=NEW' gives it another)$" stderr.txt; then
  pass
else
  fail "from-csv of 130 names with blanks: $(wc -l < stderr.txt) lines, last [$(tail -1 stderr.txt)]"
fi

# --missing MARKER: a cell that reads MARKER is not-a-number on a Real column
# (an inferred column becomes Real), refused on another; an empty cell stays
# refused unless --missing nan (or '') says. Each row: the CSV, what zal csv
# gives back (empty: refused), the message, the options.
for row in "x,y\n1,NA\n2,3.5\n|x,y\n1,nan\n2,3.5000||--missing NA" \
           "n\n-999\n5\n|n\nnan\n5.0000||--missing=-999" \
           "n\n-999\n5\n|n\nnan\n5.0000||--missing -999" \
           "a,b\nNA,1\n2,-999\n|a,b\nnan,1.0000\n2.0000,nan||--missing NA --missing -999" \
           "a,b\nNA,1\n2,\n|a,b\nnan,1.0000\n2.0000,nan||--missing NA --missing nan" \
           "a,b\nNA,1\n2,\n||in.csv:3: column 'b': the cell is empty (--missing nan reads it as not-a-number on a Real column)|--missing NA" \
           "a\n1\nNA\n||in.csv:3: column 'a': 'NA' is not a number|--missing N/A" \
           "n\n1\nNA\n||in.csv:3: column 'n': 'NA' is a missing value (--missing NA), and only a Real column holds one|--missing NA --axis n:Scalar:Integer" \
           "b\nNA\n||in.csv:2: column 'b': 'NA' is a missing value (--missing NA), and only a Real column holds one|--missing NA --axis b:Scalar:Quantized:0,1 --bin b"; do
  IFS='|' read -r content back message options <<< "$row"
  read -r -a words <<< "$options"
  if [ -n "$back" ]; then imports "$content" "$back" "" "${words[@]}"; else refuses "$content" "$message" "${words[@]}"; fi
done

# --columns keeps the columns it names, as axes in the order it gives them;
# the others are not read (text, names that are no labels). Each row: the
# CSV, what zal csv gives back (empty: refused), the message, the options.
for row in "name,x,y\nfoo,1,2.5\nbar,3,4\n|y,x\n2.5000,1\n4.0000,3||--columns y,x" \
           "name,x,y\nfoo,1,2.5\n|x,y\n1,2.5000||--columns X --columns y" \
           "mass [kg],x,note\nheavy,1,a b\n|x\n1||--columns x" \
           "a,b\n1\n||in.csv:2: 1 field where the header has 2|--columns a" \
           "x,x\n1,a\n|x\n1||--columns x" \
           "my x,y\n1,foo\n|x\n1||--rename my x=x --columns x" \
           "name,x,y\nfoo,1,2\n||--columns x,z: the CSV has no column 'z' (its columns are name, x, y)|--columns x,z" \
           "name,x,y\nfoo,1,2\n||--columns y: column 'y' was chosen already by --columns x,Y|--columns x,Y --columns y" \
           "name,x,y\nfoo,1,2\n||--columns x,X: column 'x' was chosen already|--columns x,X" \
           "name,x\nfoo,1\n||--axis name:Scalar:Integer: the CSV has no column 'name' (its columns are x)|--columns x --axis name:Scalar:Integer"; do
  IFS='|' read -r content back message options <<< "$row"
  IFS='~' read -r -a words <<< "${options// --/~--}"
  args=()
  for word in "${words[@]}"; do args+=("${word%% *}" "${word#* }"); done
  if [ -n "$back" ]; then imports "$content" "$back" "" "${args[@]}"; else refuses "$content" "$message" "${args[@]}"; fi
done

# UTF-16 is named, with the command that converts it; a UTF-8 byte-order mark
# is read. Each row: the bytes, the message (empty: read as x,y / 1,2).
for row in '\xff\xfex\x00,\x00y\x00\n\x001\x00,\x002\x00\n\x00|in.csv: the text is UTF-16 (little-endian, with a byte-order mark), not UTF-8; convert it first: iconv -f UTF-16 -t UTF-8 in.csv > NEW.csv' \
           '\xfe\xff\x00x\x00,\x00y\x00\n\x001\x00,\x002\x00\n|in.csv: the text is UTF-16 (big-endian, with a byte-order mark), not UTF-8; convert it first: iconv -f UTF-16 -t UTF-8 in.csv > NEW.csv' \
           'x\x00,\x00y\x00\n\x001\x00,\x002\x00\n\x00|in.csv: the text is UTF-16 (little-endian), not UTF-8; convert it first: iconv -f UTF-16LE -t UTF-8 in.csv > NEW.csv' \
           '\x00x\x00,\x00y\x00\n\x001\x00,\x002\x00\n|in.csv: the text is UTF-16 (big-endian), not UTF-8; convert it first: iconv -f UTF-16BE -t UTF-8 in.csv > NEW.csv' \
           '\xef\xbb\xbfx,y\n1,2\n|'; do
  IFS='|' read -r content message <<< "$row"
  if [ -n "$message" ]; then
    refuses "$content" "$message"
    if command -v iconv > /dev/null; then
      read -r -a convert <<< "${message##*first: }"
      "${convert[@]:0:5}" in.csv > converted.csv
      printf 'x,y\n1,2\n' > expected.csv
      if cmp -s converted.csv expected.csv; then pass; else fail "${convert[*]} gives [$(cat converted.csv)]"; fi
    fi
  else
    imports "$content" 'x,y\n1,2' ""
  fi
done

finish
