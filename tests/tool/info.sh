#!/usr/bin/env bash
# End-to-end checks of zal info: exit codes, messages and output bytes.
# Usage: info.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# info
"$zal" info "$data/all_types.zal" > info.txt
grep -q "^$data/all_types.zal: ZAL 1.0, 5 axes, 3 points$" info.txt && pass || fail "info header"
grep -q "  2  ring   Position     Quantized  Uniform           \[0 9 0.0000 0.5000\]   \[2 7\]               -0.2500 .. 4.7500      0.2500$" info.txt && pass || fail "info axis row"
grep -q "^  operator = lab7$" info.txt && pass || fail "info context"

finish
