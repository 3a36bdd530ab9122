#!/usr/bin/env bash
# End-to-end checks of zal check: exit codes, messages and output bytes.
# Usage: check.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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

finish
