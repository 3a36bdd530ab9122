#!/usr/bin/env bash
# End-to-end checks of zal cat: exit codes, messages and output bytes.
# Usage: cat.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# cat: the canonical layout, to a file or the standard output
expect 0 "*" "" -- cat "$data/all_types.zal" -m "every type" -o out.zal
same_file out.zal "$data/all_types.expected.zal"
"$zal" cat - -m "every type" < "$data/all_types.zal" > out2.zal && same_file out2.zal "$data/all_types.expected.zal"
echo "precious" > keep.zal
expect 1 "" "zero.zal: ZAL error: number in 'Dimensions=0' in line 1 must greater than zero" -- cat zero.zal -o keep.zal
[ "$(cat keep.zal)" = precious ] && pass || fail "a refused cat replaced its output"
expect 1 "" "*" -- cat "$data/all_types.zal" -o no/such/dir/out.zal
[ -z "$(leftovers)" ] && pass || fail "temporary files left behind"

one_point
# cat --context adds a variable or replaces one of the same name.
"$zal" cat "$data/all_types.zal" --context operator=lab8 --context batch=12 > context.zal
"$zal" info context.zal > info.txt
grep -q "^4 context variables$" info.txt && grep -q "^  operator = lab8$" info.txt && grep -q "^  batch = 12$" info.txt && pass ||
  fail "cat --context: $(grep -A3 'context var' info.txt)"
"$zal" cat one.zal --context a=1 > one_context.zal
"$zal" info one_context.zal | grep -q "^1 context variable$" && pass || fail "info: 1 context variable"
expect 1 "" "--context bad name=1: context name 'bad name' cannot be written: it holds whitespace" \
  -- cat "$data/all_types.zal" --context 'bad name=1'

finish
