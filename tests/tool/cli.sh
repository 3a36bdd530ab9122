#!/usr/bin/env bash
# End-to-end checks of zal's command line: help, version, unknown commands.
# Usage: cli.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# command line
# view is built where npm and cpp-httplib were found.
view=
"$zal" help view >/dev/null 2>&1 && view="view, "
commands="commands: check, info, stats, cat, csv, from-csv, select, concat, context, plot, ${view}help (zal --help tells more)"
expect 2 "" "zal: no command given
$commands" --
expect 2 "" "*" -- check
expect 2 "" "*" -- info --bogus "$examples/minimal.zal"
expect 2 "" "*" -- plot "$examples/cells.zal" -y x
expect 2 "" "zal: unknown command 'frobnicate'
$commands" -- frobnicate
expect 2 "" "zal: unknown command 'nope'
$commands" -- --quiet help nope
expect 2 "" "*" -- --quiet --progress check "$examples/minimal.zal"
expect 0 "*" "" -- --help
for sub in check info stats cat csv from-csv select concat context plot ${view%, }; do
  expect 0 "*" "" -- "$sub" --help
  "$zal" "$sub" --help > direct.txt
  "$zal" help "$sub" > via_help.txt
  same_file via_help.txt direct.txt
done
"$zal" --version > version.txt
grep -qx 'zal (daveda) [0-9]*\.[0-9]*\.[0-9]*' version.txt && pass || fail "--version: $(cat version.txt)"

finish
