#!/usr/bin/env bash
# End-to-end checks of what every zal command shares: inputs refused, gzip, threads, progress, memory, output files.
# Usage: io.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

generated_table_zal
# Every command turns a failed allocation into one message and exit 1. A file
# of 40,000,000 points takes 160 MB to read whole. The commands that go
# through it in chunks need far less: the least limit under which check
# reads it is found, and they run 30 MB above it, below the file's
# columns (stats and plot too, which keep the values for their second pass
# in a temporary file).
if [ -n "$limits" ]; then
  { printf 'ZAL 1.0\nLayout\n Dimensions=1\n  Axis: n Scalar Integer [0 9] [0 9]\n End Dimensions\nEnd Layout\nData (40000000 Records)\n'
    yes 1 | head -n 40000000; echo 'End Data'; } > huge.zal
  { echo n; yes 1 | head -n 40000000; } > huge.csv
  low=20000 high=1000000  # KB: the read fails at low and succeeds at high
  while [ $((high - low)) -gt 4000 ]; do
    middle=$(((low + high) / 2))
    if limited $middle "$zal" --threads 1 check huge.zal > /dev/null 2>&1; then high=$middle; else low=$middle; fi
  done
  # The limit the streaming commands run under is below the file's columns
  # (40,000,000 values of 4 bytes: 156,250 KB).
  if [ $((high + 30000)) -lt 156250 ]; then pass; else fail "check needs $high KB, not far below the columns"; fi
  for args in "check huge.zal" "cat huge.zal -o /dev/null" "csv huge.zal -o /dev/null" "concat huge.zal huge.zal -o /dev/null" \
              "select huge.zal --where n>0 -o /dev/null" "select huge.zal --sample 5 --refit -o /dev/null" \
              "context huge.zal --set a=1 -o /dev/null" "stats huge.zal" "stats --json huge.zal" \
              "plot huge.zal -x n -o huge_plot.svg" "plot huge.zal -x n -y n -o huge_plot.png"; do
    # shellcheck disable=SC2086
    limited $((high + 30000)) "$zal" --threads 1 $args > /dev/null 2> stderr.txt
    rc=$?
    if [ "$rc" = 0 ] && [ ! -s stderr.txt ]; then pass; else
      fail "zal $args under a limit of $((high + 30000)) KB: exit $rc, [$(head -c 200 stderr.txt)]"
    fi
  done
  # From a pipe, the second pass reads a temporary file.
  limited $((high + 30000)) "$zal" --threads 1 select - --where 'n>0' --tail 2 < huge.zal > sel_pipe.zal 2> stderr.txt
  if [ "$("$zal" check sel_pipe.zal)" = "sel_pipe.zal: ok (1 axis, 2 points)" ] && [ ! -s stderr.txt ]; then pass; else
    fail "select from a pipe under a limit: [$(head -c 200 stderr.txt)]"
  fi
  if [ -s huge_plot.svg ] && [ -s huge_plot.png ]; then pass; else fail "the plots of huge.zal were not written"; fi
  rm -f huge_plot.svg huge_plot.png
  [ ! -e sel.zal ] && [ ! -e huge.svg ] && [ ! -e huge.png ] && [ -z "$(leftovers)" ] && pass ||
    fail "a command out of memory left a file"
  # The columns of from-csv, and the pixels of a large plot of a small file.
  expect_limited() {  # KB MESSAGE ARGS...
    local kb=$1 message=$2
    shift 2
    limited "$kb" "$zal" --threads 1 "$@" > /dev/null 2> stderr.txt
    rc=$?
    [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "$message" ] && pass ||
      fail "zal $* under a limit of $kb KB: exit $rc, [$(head -c 200 stderr.txt)]"
  }
  # from-csv holds no column: it reads the table twice, and where the file
  # of its points cannot be read it writes it.
  if limited "$low" "$zal" --threads 1 from-csv huge.csv -o huge_csv.zal 2> stderr.txt &&
    [ ! -s stderr.txt ] && [ "$("$zal" check huge_csv.zal)" = "huge_csv.zal: ok (1 axis, 40000000 points)" ]; then
    pass
  else
    fail "zal from-csv huge.csv under a limit of $low KB: [$(head -c 200 stderr.txt)]"
  fi
  # (Marks in a vector file take no pixels.)
  for output in scatter.png density.png density.svg density.pdf; do
    expect_limited 150000 "$examples/cells.zal: out of memory" \
      plot "$examples/cells.zal" -x x -y y --kind "${output%.*}" --width 8192 --height 8192 -o "$output"
  done
  rm -f huge.zal huge.csv huge_csv.zal
fi

# Inputs that cannot be read as ZAL say why in their own words.
mkdir adir
: > empty.zal
gzip -c "$data/all_types.zal" > all_types.zal.gz
head -c 60 all_types.zal.gz > truncated.zal.gz
# The same data with its check sum changed.
{ head -c -8 all_types.zal.gz; printf '\x00\x00\x00\x00'; tail -c 4 all_types.zal.gz; } > corrupt.zal.gz
for row in "adir|adir: is a directory" "empty.zal|empty.zal: the file is empty" \
           "truncated.zal.gz|truncated.zal.gz: compressed data ends early" \
           "corrupt.zal.gz|corrupt.zal.gz: compressed data is corrupt: incorrect data check"; do
  expect 1 "" "${row#*|}" -- check "${row%%|*}"
done
expect 1 "" "adir: is a directory" -- from-csv adir
expect 1 "" "-: is a directory" -- check - < adir

# Compressed input is checked to the end of its data before a command acts on
# it. Stored members (a flipped bit changes one character) holding a data set
# and then 200 KB of comments, which the read of the data set stops short of:
# damage there is refused by every command, with nothing written, at every
# thread count, and from a pipe; trailing bytes that begin no member are
# ignored with a warning; members one after another still read as one.
python3 - <<'PY'
import gzip
text = (b"ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\nEnd Dimensions End Layout\n"
        b"Data (3 Records)\n101.6608\n2.5\n3.25\nEnd Data\n" + b"# comments after the data set\n" * 7000)
table = b"x,n\n101.6608,1\n2.5,2\n" + b"3.25,3\n" * 30000
def flipped(data, at, bit=1):
    data = bytearray(data)
    data[at] ^= bit
    return bytes(data)
# Enough points that a read of several threads reads the data in blocks.
points = 300000
big = (b"ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\nEnd Dimensions End Layout\n"
       b"Data (%d Records)\n" % points + b"".join(b"%d.%04d\n" % (p % 1000, p % 9973) for p in range(points)) +
       b"End Data\n" + b"# comments after the data set\n" * 3000)
whole, csv = gzip.compress(text, 0, mtime=0), gzip.compress(table, 0, mtime=0)
for name, data in {
        "digit.zal.gz": flipped(whole, whole.find(b"101.6608") + 4),
        "keyword.zal.gz": flipped(whole, whole.find(b"Layout") + 1, 2),
        "crc.zal.gz": flipped(whole, -8),
        "length.zal.gz": flipped(whole, -4),
        "cut.zal.gz": whole[:-1],
        "padded.zal.gz": whole + bytes(1000),
        "garbage.zal.gz": whole + b"garbage\n",
        "members.zal.gz": gzip.compress(text[:100]) + gzip.compress(text[100:]),
        "many_points.zal.gz": flipped(gzip.compress(big, 1, mtime=0), -8),
        "digit.csv.gz": flipped(csv, csv.find(b"101.6608") + 4),
        "padded.csv.gz": csv + bytes(10),
}.items():
    open(name, "wb").write(data)
PY
refusals=("digit.zal.gz|compressed data is corrupt: incorrect data check"
          "keyword.zal.gz|compressed data is corrupt: incorrect data check"
          "crc.zal.gz|compressed data is corrupt: incorrect data check"
          "length.zal.gz|compressed data is corrupt: incorrect length check"
          "cut.zal.gz|compressed data ends early")
for row in "${refusals[@]}"; do
  f=${row%%|*} why=${row#*|}
  for threads in 1 4; do
    expect 1 "" "$f: $why" -- --threads $threads check "$f"
  done
  # info reads the header alone, which only the damage of keyword.zal.gz reaches.
  if [ "$f" = keyword.zal.gz ]; then
    expect 1 "" "$f: $why" -- info "$f"
  elif "$zal" info "$f" > /dev/null 2> stderr.txt && [ ! -s stderr.txt ]; then pass; else
    fail "info $f: [$(cat stderr.txt)]"
  fi
  for command in "stats $f" "context $f" "cat $f -o refused.zal" "csv $f -o refused.csv" \
                 "select $f -o refused.zal" "concat $f $f -o refused.zal" "context $f --set a=1 -o refused.zal" \
                 "plot $f -x x -o refused.svg"; do
    # shellcheck disable=SC2086
    expect 1 "" "$f: $why" -- $command
  done
  [ ! -e refused.zal ] && [ ! -e refused.csv ] && [ ! -e refused.svg ] && pass || fail "$f: a refused input was written"
  "$zal" cat - < "$f" > stdout.txt 2> stderr.txt
  [ $? = 1 ] && [ ! -s stdout.txt ] && [ "$(cat stderr.txt)" = "-: $why" ] && pass ||
    fail "cat - < $f: [$(cat stderr.txt)]"
done
"$zal" check --json digit.zal.gz > check.json
[ $? = 1 ] && [ "$(jq -c '.files[0].error' check.json)" = \
  '{"kind":"stream","line":null,"message":"compressed data is corrupt: incorrect data check"}' ] && pass ||
  fail "check --json digit.zal.gz: $(cat check.json)"
expect 1 "" "digit.csv.gz: compressed data is corrupt: incorrect data check" -- from-csv digit.csv.gz -o refused.zal
[ ! -e refused.zal ] && pass || fail "from-csv digit.csv.gz wrote refused.zal"
for threads in 0 1 4; do
  expect 1 "" "many_points.zal.gz: compressed data is corrupt: incorrect data check" \
    -- --threads $threads cat many_points.zal.gz
done
for f in padded.zal.gz garbage.zal.gz; do
  expect 0 "$f: ok (1 axis, 3 points)" "$f: warning: trailing bytes after the compressed data were ignored" -- check "$f"
  "$zal" cat - < "$f" > stdout.txt 2> stderr.txt && [ -s stdout.txt ] &&
    [ "$(cat stderr.txt)" = "-: warning: trailing bytes after the compressed data were ignored" ] && pass ||
    fail "cat - < $f: [$(cat stderr.txt)]"
done
expect 0 "" "padded.csv.gz: warning: trailing bytes after the compressed data were ignored" \
  -- from-csv padded.csv.gz -o from_padded.zal
expect 0 "members.zal.gz: ok (1 axis, 3 points)" "" -- check members.zal.gz
"$zal" csv members.zal.gz > members.csv && "$zal" csv padded.zal.gz > padded.csv 2>/dev/null &&
  same_file members.csv padded.csv

# gzip: read from a file and from a pipe, members one after another; written
# for a name ending in .gz.
expect 0 "all_types.zal.gz: ok (5 axes, 3 points)" "" -- check all_types.zal.gz
gzip -c "$data/all_types.zal" | "$zal" cat - -m "every type" > from_pipe.zal && same_file from_pipe.zal "$data/all_types.expected.zal"
"$zal" cat all_types.zal.gz -m "every type" -o canonical.zal.gz
gzip -t canonical.zal.gz && pass || fail "cat -o canonical.zal.gz is not gzip"
gzip -dc canonical.zal.gz > canonical.zal && same_file canonical.zal "$data/all_types.expected.zal"
cat all_types.zal.gz all_types.zal.gz > two_members.gz
"$zal" csv two_members.gz > two.csv && "$zal" csv "$data/all_types.zal" > plain.csv && same_file two.csv plain.csv
"$zal" csv all_types.zal.gz -o table.csv.gz && gzip -dc table.csv.gz > table.csv && same_file table.csv plain.csv
"$zal" from-csv table.csv.gz | "$zal" csv - > again.csv && "$zal" from-csv plain.csv | "$zal" csv - > again_plain.csv &&
  same_file again.csv again_plain.csv
if mknod full.gz c 1 7 2>/dev/null; then
  expect 1 "" "full.gz: write failed: No space left on device" -- cat all_types.zal.gz -o full.gz
fi

# Progress: none where standard error is no terminal, unless --progress.
expect 0 "*" "" -- check all_types.zal.gz
"$zal" --progress cat all_types.zal.gz -o progress.zal 2> progress.txt
tr '\r' '\n' < progress.txt | grep -q '^reading all_types.zal.gz  \[####################\]  100%  0.0 / 0.0 MiB' &&
  tr '\r' '\n' < progress.txt | grep -q '^writing progress.zal  0.0 MiB' && pass || fail "--progress: [$(cat progress.txt)]"
"$zal" cat all_types.zal.gz -o progress.zal --quiet 2> progress.txt
[ ! -s progress.txt ] && pass || fail "--quiet printed [$(cat progress.txt)]"

# A compressed write that fails leaves the old file and no temporary.
echo precious > keep.zal.gz
(ulimit -f 16; trap '' XFSZ; "$zal" cat table.zal.gz -o keep.zal.gz 2> stderr.txt)  # 16 KiB: less than the table compressed, of 2,000 rows or 20,000
[ "$(cat keep.zal.gz)" = precious ] && [ "$(cat stderr.txt)" = "keep.zal.gz: write failed: File too large" ] &&
  [ -z "$(leftovers)" ] && pass || fail "a failed compressed write: [$(cat stderr.txt)]"

# --threads: the same results with and without threads, on files and pipes
# (compressed or not); each input is read as one data set and nothing after.
"$zal" --threads 1 cat table.zal.gz > one_thread.zal
for threads in 0 4; do
  "$zal" --threads $threads cat table.zal.gz > threads.zal && same_file threads.zal one_thread.zal
  gzip -dc table.zal.gz | "$zal" --threads $threads cat - > threads.zal && same_file threads.zal one_thread.zal
  "$zal" --threads $threads stats --json one_thread.zal > threads.json && "$zal" --threads 1 stats --json - < one_thread.zal |
    sed 's/"file": "-"/"file": "one_thread.zal"/' | cmp -s - threads.json && pass || fail "stats with $threads threads"
done
# Where the system gives no more threads (a new thread's stack, as large as
# the stack limit, does not fit in the address space), each command does its
# work on the threads it has, with the same output and no message.
if [ -n "$limits" ] && (ulimit -s 3000000) 2> /dev/null; then
  for args in "stats --json" "select --where x>0" "csv" "plot -x x -y count --kind density -o few.png"; do
    # shellcheck disable=SC2086  # the arguments split as written
    "$zal" --threads 1 $args one_thread.zal > one.out
    [ ! -f few.png ] || mv few.png one.png
    # shellcheck disable=SC2086
    (ulimit -s 3000000; ulimit -v 2500000; "$zal" $args one_thread.zal > few.out 2> stderr.txt) &&
      cmp -s one.out few.out && [ ! -s stderr.txt ] && { [ ! -f few.png ] || cmp -s one.png few.png; } &&
      pass || fail "$args where no thread can be started: [$(cat stderr.txt)]"
    rm -f one.png few.png
  done
fi
{ cat "$examples/minimal.zal"; echo "words after the data"; } | "$zal" --threads 4 check - > stdout.txt &&
  [ "$(cat stdout.txt)" = "-: ok (1 axis, 3 points)" ] && pass || fail "check of a pipe with words after the data"
expect 2 "" "*" -- --threads -1 check "$examples/minimal.zal"
expect 2 "" "*" -- --threads many check "$examples/minimal.zal"

# Output paths: what stands at -o is never destroyed. Device nodes made here
# (the null and the full device) stand in for /dev/null and /dev/full where
# this may make them, so that a faulty tool can only replace a scratch node.
"$zal" cat "$examples/minimal.zal" > canon.zal
printf 'a\n1\n' > one.csv
if mknod null c 1 3 2>/dev/null && mknod full c 1 7 2>/dev/null; then null=null full=full; else null=/dev/null full=/dev/full; fi
expect 0 "" "" -- cat canon.zal -o "$null"
[ -c "$null" ] && pass || fail "cat -o $null replaced the device"
expect 1 "" "$full: write failed: No space left on device" -- cat canon.zal -o "$full"
[ -c "$full" ] && pass || fail "cat -o $full replaced the device"
mkfifo fifo
timeout 5 cat fifo > from_fifo &
reader=$!
expect 0 "" "" -- cat canon.zal -o fifo
wait $reader
if [ -p fifo ]; then same_file from_fifo canon.zal; else fail "cat -o fifo replaced the FIFO"; fi
# Links are followed, each from its own directory, and stay links; a dangling
# link gets the file it names.
mkdir real links
echo old > real/target.zal
ln -s ../real/target.zal links/relative
ln -s links/relative chain
ln -s real/created.zal dangling
for link in chain dangling; do expect 0 "" "" -- cat canon.zal -o "$link"; done
[ -L chain ] && [ -L links/relative ] && [ -L dangling ] && pass || fail "a link was replaced"
same_file real/target.zal canon.zal
same_file real/created.zal canon.zal
# A replaced file keeps its permission bits, and its owner and group where
# the tool may set them.
echo old > private.zal
chmod 600 private.zal
owner=$(id -u):$(id -g)
if [ "$(id -u)" = 0 ]; then owner=12345:12345 && chown "$owner" private.zal; fi
expect 0 "" "" -- cat canon.zal -o private.zal
[ "$(stat -c %a:%u:%g private.zal)" = "600:$owner" ] && pass || fail "private.zal is now $(stat -c %a:%u:%g private.zal)"
same_file private.zal canon.zal
# csv and from-csv refuse to write over their input, also through a link; cat
# normalises a file in place.
cp canon.zal self.zal
cp one.csv self.csv
ln -s self.zal self_link
expect 1 "" "self.zal: the output is the same file as the input self.zal" -- csv self.zal -o self.zal
expect 1 "" "self_link: the output is the same file as the input self.zal" -- csv self.zal -o self_link
expect 1 "" "self.csv: the output is the same file as the input self.csv" -- from-csv self.csv -o self.csv
same_file self.zal canon.zal
same_file self.csv one.csv
expect 0 "" "" -- cat self.zal -o self_link
if [ -L self_link ]; then same_file self.zal canon.zal; else fail "cat replaced the link to its input"; fi
# edited.zal: a file with context variables to list.
cp "$data/all_types.zal" edited.zal
# Every command checks its standard output: a lost write is exit 1 and one message.
for args in "check canon.zal" "info canon.zal" "cat canon.zal" "csv canon.zal" "plot canon.zal -x count -y count" \
            "from-csv one.csv" "check --json canon.zal" "info --json canon.zal" "stats canon.zal" "stats --json canon.zal" \
            "select canon.zal" "concat canon.zal canon.zal" "context edited.zal" "plot canon.zal -x count"; do
  # shellcheck disable=SC2086
  "$zal" $args > /dev/full 2> stderr.txt
  rc=$?
  [ "$rc" = 1 ] && [ "$(cat stderr.txt)" = "standard output: write failed: No space left on device" ] && pass ||
    fail "zal $args > /dev/full exited $rc, stderr [$(cat stderr.txt)]"
done
# A write stopped on the way leaves nothing: the new file has no name until it
# is complete (or, where the system cannot do that, SIGTERM removes it). A
# compressed copy of 800,000 points takes long enough to be caught writing.
copies=()
for ((i = 0; i < 800000 / rows; i++)); do copies+=(table.zal.gz); done
"$zal" concat "${copies[@]}" -o big.zal
writing() {
  local fd
  [ -n "$(leftovers)" ] && return 0
  for fd in /proc/"$1"/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in *' (deleted)') return 0 ;; esac
  done
  return 1
}
for signal in TERM KILL; do
  "$zal" --threads 1 cat big.zal -o held.zal.gz &
  writer=$!
  for _ in $(seq 500); do writing $writer && break; sleep 0.01; done
  kill -$signal $writer
  wait $writer
  rc=$?
  [ "$rc" = $((128 + $(kill -l $signal))) ] && [ -z "$(leftovers)" ] && [ ! -e held.zal.gz ] && pass ||
    fail "SIG$signal: exit $rc, left $(leftovers | tr '\n' ' ')"
done
rm -f big.zal
# Messages quoting a file name, a label or an axis name stay on one line.
cp zero.zal $'bad\nname.zal'
expect 1 "" 'bad\nname.zal: ZAL error: number in '"'Dimensions=0'"' in line 1 must greater than zero' -- check $'bad\nname.zal'
printf '"a\nb",c\n1,2\n' > newline.csv
expect 1 "" "newline.csv:1: column name 'a\\nb' cannot be an axis label: it holds whitespace (--rename 'a\\nb=NEW' gives it another)" -- from-csv newline.csv
expect 1 "" "canon.zal: no axis 'co\\tunt'; the axis is count (or index 0)" -- plot canon.zal -x count -y $'co\tunt'

finish
