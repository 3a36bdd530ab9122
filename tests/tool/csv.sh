#!/usr/bin/env bash
# End-to-end checks of zal csv: exit codes, messages and output bytes.
# Usage: csv.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# csv
expect 0 "depth,angle,ring,phase,gain
10,-90.0000,1.0000,0.2500,-5
50,0.12345,2.0000,1.0000,0
90,90.5000,3.5000,1.7500,5" "" -- csv "$data/all_types.zal"
expect 0 "depth,angle,ring,phase,gain
10,-90.0000,2,-3,-5
50,0.12345,4,0,0
90,90.5000,7,3,5" "" -- csv --bins "$data/all_types.zal"
# What is shown is what is stored: each Real as the text that reads back as
# its float (four decimals where they do), bin centres as the library forms
# them. The fixture holds values that four decimals lose or change.
"$zal" csv "$data/small_values.zal" > small_values.csv && same_file small_values.csv "$data/small_values.expected.csv"

finish
