#!/usr/bin/env bash
# End-to-end checks of zal info: exit codes, messages and output bytes.
# Usage: info.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# info
"$zal" info "$data/all_types.zal" > info.txt
grep -q "^$data/all_types.zal: ZAL 1.0, 5 axes, 3 points (declared)$" info.txt && pass || fail "info header"
grep -q "  2  ring   Position     Quantized  Uniform           \[0 9 0.0000 0.5000\]   \[2 7\]               -0.2500 .. 4.7500      0.2500$" info.txt && pass || fail "info axis row"
grep -q "^  operator = lab7$" info.txt && pass || fail "info context"

# Several files: each one's header in turn; a refused one is told and makes the exit code 1.
"$zal" info "$data/all_types.zal" missing.zal "$examples/minimal.zal" > info.txt 2> stderr.txt
rc=$?
if [ "$rc" = 1 ] && [ "$(grep -c '(declared)$' info.txt)" = 2 ] &&
  [ "$(cat stderr.txt)" = "missing.zal: cannot open: No such file or directory" ]; then pass; else
  fail "info of several files: exit $rc, [$(cat stderr.txt)]"
fi
"$zal" info --json "$data/all_types.zal" "$examples/minimal.zal" > info.json
if jq -e --arg a "$data/all_types.zal" '(. | length) == 2 and .[0].file == $a and .[0].points == 3 and
  .[0].points_declared and .[1].dimensions == 1' info.json > /dev/null; then pass; else fail "info --json of two files: $(cat info.json)"; fi
# The header alone is read: a file whose data are cut short still shows it.
grep -v "End Data" "$data/all_types.zal" > cut.zal
if "$zal" info cut.zal | grep -q "ZAL 1.0, 5 axes, 3 points (declared)$"; then pass; else fail "info of a file cut short"; fi

finish
