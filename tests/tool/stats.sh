#!/usr/bin/env bash
# End-to-end checks of zal stats: exit codes, messages and output bytes.
# Usage: stats.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# stats: a small file checked by hand, bins in centres with their counts.
expect 0 "$data/all_types.zal: 5 axes, 3 points

  # label type      count nan  min  max      mean       std        1%     50%      99%
  0 depth Integer       3   0   10   90        50  32.65986      10.8      50     89.2
  1 angle Real          3   0  -90 90.5 0.2078167  73.68884 -88.19753 0.12345 88.69247
  2 ring  Quantized     3   0    1  3.5  2.166667  1.027402      1.02       2     3.47
  3 phase Sampled       3   0 0.25 1.75         1 0.6123724     0.265       1    1.735
  4 gain  Integer       3   0   -5    5         0  4.082483      -4.9       0      4.9
 (std: the population standard deviation, of all the values, divided by their count)

 angle (Real, periodic, period 360 from -180): circular mean 0.1223359, circular std 85.26787
 phase (Sampled, periodic, period 1.75 from 0.125): circular mean 0.125, circular std 0.4524296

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
generated_table_zal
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
in_box=$("$zal" info --json table.zal.gz | jq '.axes[3].box | .[1] - .[0] + 1')  # the box is fitted to the bins drawn
grep -qx "bin (Quantized): points per bin centre, $(jq '.axes[3].bins | length' stats.json) of $in_box bins in the box hold points" stats.txt &&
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

# Several files: a table for each in turn; JSON an array of their objects in
# the files' order. A refused file is told and the others still come.
expect 0 "*" "" -- stats "$data/all_types.zal" "$data/small_values.zal"
if [ "$(grep -c ' axes\?, [0-9]* points\?$' stdout.txt)" = 2 ] && grep -q '^  0 size  Real ' stdout.txt; then pass
else fail "stats of two files: $(cat stdout.txt)"; fi
"$zal" stats --json "$data/all_types.zal" > one.json
"$zal" stats --json "$data/all_types.zal" "$data/small_values.zal" > two.json
if jq -e --slurpfile one one.json '(. | length) == 2 and .[0] == $one[0] and .[1].file == "'"$data"'/small_values.zal"' \
  two.json > /dev/null; then pass; else fail "stats --json of two files: $(head -c 300 two.json)"; fi
expect 1 "*" "missing.zal: cannot open: No such file or directory" -- stats "$data/all_types.zal" missing.zal
if grep -q 'all_types.zal: 5 axes, 3 points' stdout.txt; then pass; else fail "stats of a file beside a missing one"; fi
"$zal" stats --json missing.zal "$data/all_types.zal" > two.json 2> /dev/null
if jq -e 'length == 1 and .[0].points == 3' two.json > /dev/null; then pass; else fail "stats --json beside a missing file: $(cat two.json)"; fi
expect 2 "" "*" -- stats - -

# Periodic axes: the circular mean and standard deviation over one period,
# from the angle of each value on the circle. Values on both sides of the
# wrap centre on it, not on the middle of the range. A binned axis's period
# runs from the outer edge of its first bin to that of its last.
printf 'ZAL 1.0\nLayout\n Dimensions=3\n  Axis: a Orientation Real(Periodic) [0 360] [0 360]\n  Axis: d Orientation Integer(Periodic) [0 359] [0 359]\n  Axis: s Orientation Sampled(Periodic, Uniform) [0 7 0.0 45.0] [0 7]\n End Dimensions\nEnd Layout\nData (4 Records)\n 350 350 7\n 10 10 1\n 355 355 0\n 5 5 0\nEnd Data\n' > circle.zal
"$zal" stats --json circle.zal > stats.json
if jq -e '[.axes[] | .period] == [360, 360, 360] and .axes[0].mean == 180 and
          (.axes[0] | (.circular_mean | fabs) < 1e-9 and (.circular_std - 7.916019209 | fabs) < 1e-6) and
          .axes[1].circular_mean == .axes[0].circular_mean and .axes[1].circular_std == .axes[0].circular_std and
          (.axes[2] | (.circular_mean | fabs) < 1e-9 and (.circular_std - 32.243546348 | fabs) < 1e-6)' \
  stats.json > /dev/null; then pass
else fail "stats --json of periodic axes: $(jq -c '[.axes[] | [.period, .circular_mean, .circular_std]]' stats.json)"; fi
expect 0 "*" "" -- stats circle.zal
if grep -qx ' a (Real, periodic, period 360 from 0): circular mean 0, circular std 7.916019' stdout.txt &&
  grep -q '^ s (Sampled, periodic, period 360 from -22.5): circular mean .*, circular std 32.24355$' stdout.txt; then pass
else fail "stats text of periodic axes: $(cat stdout.txt)"; fi

# A pipe is read once and its values kept for the second pass in an unnamed
# temporary file in $TMPDIR: the same figures as the file's, nothing left in
# the directory; a directory that takes no file is told.
mkdir spill
"$zal" stats --json table.zal.gz | sed 1,2d > file.json
gzip -dc table.zal.gz | TMPDIR=$PWD/spill "$zal" stats --json - | sed 1,2d > pipe.json
if cmp -s file.json pipe.json && [ -z "$(ls -A spill)" ]; then pass; else fail "stats of a pipe: $(diff file.json pipe.json | head -5)"; fi
TMPDIR=$PWD/none expect 1 "" "zal: cannot make a temporary file in $PWD/none: No such file or directory" -- stats "$data/all_types.zal"

finish
