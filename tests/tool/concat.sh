#!/usr/bin/env bash
# End-to-end checks of zal concat: exit codes, messages and output bytes.
# Usage: concat.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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
           "  Axis: n Scalar Real [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 0 ('n') has type Real where a.zal has Integer; import both with the same type (zal from-csv --axis n:Scalar:Integer)" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Periodic,Uniform) [0 9 0.0 0.5] [0 9]\n|axis 1 ('b') has modifiers (Periodic,Uniform) where a.zal has (Uniform)" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Sampled(Uniform) [0 9 0.0 0.5] [0 9]\n|axis 1 ('b') has type Sampled where a.zal has Quantized; the files must be made with the same types" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 1.0 0.5] [0 9]\n|axis 1 ('b') has bin origin 1.0000 where a.zal has 0.0000" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n  Axis: b Orientation Quantized(Uniform) [0 9 0.0 0.25] [0 9]\n|axis 1 ('b') has step size 0.2500 where a.zal has 0.5000" \
           "  Axis: n Scalar Integer [0 5] [0 5]\n|1 axis where a.zal has 2"; do
  values="1 3"
  case ${row%%|*} in *Axis:*Axis:*) ;; *) values=1 ;; esac
  layout "${row%%|*}" "" "$values" > c.zal
  expect 1 "" "c.zal: ${row#*|}" -- concat a.zal a.zal c.zal -o never.zal
done
[ ! -e never.zal ] && pass || fail "a refused concat wrote its output"
# (expect writes stdout.txt and stderr.txt, not a.zal.)
# shellcheck disable=SC2094
expect 2 "" "zal: '-' (the standard input) is given more than once; it can be read only once" -- concat - a.zal - < a.zal

finish
