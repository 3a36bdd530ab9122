#!/usr/bin/env bash
# End-to-end checks of zal context: exit codes, messages and output bytes.
# Usage: context.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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

one_point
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

finish
