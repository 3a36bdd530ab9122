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

finish
