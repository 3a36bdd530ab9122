#!/usr/bin/env bash
# End-to-end checks of zal select: exit codes, messages and output bytes.
# Usage: select.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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
gaps_table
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
# message says so. (The backquotes in single quotes are the expressions'
# own, for zal, not the shell's.)
printf 'temp-max,Sepal.Length,x\n31,6.6,1\n20,7.0,2\n35,5.0,3\n' > labels.csv
"$zal" from-csv labels.csv -o labels.zal
# shellcheck disable=SC2016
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
# shellcheck disable=SC2016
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

finish
