#!/usr/bin/env bash
# End-to-end checks of zal plot: exit codes, messages and output bytes.
# Usage: plot.sh ZAL_BINARY SOURCE_DIR
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# plot: what a reader sees. SVG is rendered by rsvg-convert, PDF by pdftoppm,
# and look.py finds the dashed red box in the picture and looks for marks,
# density colours or nothing at places given in data coordinates.
look() { "$py" "$src/tests/tool/look.py" "$@" && pass || fail "look.py $*"; }
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y angle -o plot.svg
xmllint --noout plot.svg && pass || fail "plot.svg is not well-formed"
grep -q "^<title>$examples/cells.zal</title>$" plot.svg &&
  grep -qx '<desc>Scatter plot of angle (Orientation) against x (Position): 24 points drawn as marks.</desc>' plot.svg &&
  pass || fail "plot title and description: $(grep -A1 '<title>' plot.svg)"
rsvg-convert plot.svg -o plot.png
# The box of a binned axis runs from edge to edge of its bins: angle's bins
# 0 to 17 are centred on 5 to 175.
look plot.png --size 800 600 --box -45 45 0 180 --marks -14.09 15 --marks 25.70 15 --marks -22.82 25 --marks 38.41 55 \
  --empty 0 170 --empty -40 60 --no-density
expect 0 "" "" -- plot "$examples/cells.zal" -x 0 -y ANGLE -o by_index.svg
same_file by_index.svg plot.svg
expect 1 "" "$examples/cells.zal: no axis '5'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
  -- plot "$examples/cells.zal" -x 5 -y 0
expect 1 "" "$examples/cells.zal: no axis 'depth'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" -- plot "$examples/cells.zal" -x x -y depth
# PNG and PDF, of the size asked for, with the title in the file.
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.png --width 640 --height 480 --title "Cell centres"
look plot.png --size 640 480 --box -45 45 -45 45 --marks -14.09 -18.93 --marks 3.96 13.88 --empty 30 -30 \
  --text Title "Cell centres" --text Description "Scatter plot of y (Position) against x (Position): 24 points drawn as marks."
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.pdf
pdftoppm -png -r 72 -singlefile plot.pdf from_pdf && look from_pdf.png --size 800 600 --box -45 45 -45 45 --marks -14.09 -18.93 --empty 30 -30
# A compressed SVG, and SVG on the standard output with its own title.
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y -o plot.svg.gz
gzip -dc plot.svg.gz | xmllint --noout - && pass || fail "plot.svg.gz"
"$zal" plot - -x x -y y < "$examples/cells.zal" | grep -qx '<title>standard input</title>' && pass || fail "plot of standard input"

# Many points become a density image: two clusters that overlap, 30000
# points, in an SVG file far smaller than one mark for each point would make.
awk 'function g() { return sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand()) }
     BEGIN { srand(5); print "x,y,n"
             for (i = 0; i < 30000; i++) {
               if (i % 2) printf "%.4f,%.4f,%d\n", -10 + 4 * g(), 4 * g(), i % 7
               else printf "%.4f,%.4f,%d\n", 6 + 5 * g(), 4 + 5 * g(), i % 7 } }' > clusters.csv
"$zal" from-csv clusters.csv -o clusters.zal
box=$("$zal" info --json clusters.zal | jq -r '[.axes[0].box[], .axes[1].box[]] | map(tostring) | join(" ")')
read -r _ xhi ylo _ <<< "$box"
# The colour scale is linear unless --log-color asks for the logarithm.
for row in "|linear" "--log-color|logarithmic"; do
  # shellcheck disable=SC2086
  expect 0 "" "" -- plot clusters.zal -x x -y y ${row%%|*} -o dense.svg
  grep -qx "<desc>Density plot of y (Scalar) against x (Scalar): 30000 points in [0-9]* x [0-9]* cells, up to [0-9]* in one, on a ${row#*|} colour scale.</desc>" dense.svg &&
    [ "$(stat -c %s dense.svg)" -lt 1000000 ] && pass || fail "dense.svg ${row%%|*}: $(grep '<desc>' dense.svg), $(stat -c %s dense.svg) bytes"
  rsvg-convert dense.svg -o dense.png
  # shellcheck disable=SC2086
  look dense.png --size 800 600 --box $box --density -10 0 --density 6 4 --density -2 2 \
    --empty "$(awk -v v="$xhi" 'BEGIN { print v - 1 }')" "$(awk -v v="$ylo" 'BEGIN { print v + 1 }')"
done
expect 0 "" "" -- plot clusters.zal -x x -y y --kind scatter -o scattered.png
# shellcheck disable=SC2086
look scattered.png --box $box --marks -10 0 --marks 6 4 --no-density
expect 0 "" "" -- plot "$examples/cells.zal" -x x -y y --kind density -o few.png
look few.png --box -45 45 -45 45 --density -14.09 -18.93 --empty 30 -30
# --color-by colours the marks on a scale, at any count.
expect 0 "" "" -- plot clusters.zal -x x -y y --color-by x -o coloured.svg
grep -qx '<desc>Scatter plot of y (Scalar) against x (Scalar): 30000 points drawn as marks, coloured by x (Scalar).</desc>' coloured.svg &&
  pass || fail "--color-by: $(grep '<desc>' coloured.svg)"
rsvg-convert coloured.svg -o coloured.png
# shellcheck disable=SC2086
look coloured.png --box $box --density -10 0 --density 6 4
# An Integer axis of a few values gets a colour for each and a legend of
# them, here on marks laid into an image.
expect 0 "" "" -- plot clusters.zal -x x -y y --color-by n -o categories.pdf
# shellcheck disable=SC2086
look categories.pdf --box $box --legend 0 1 2 3 4 5 6

# One axis: a histogram, one bar for each bin that holds points.
expect 0 "" "" -- plot "$examples/cells.zal" -x angle -o histogram.svg
grep -qx '<desc>Histogram of angle (Orientation): 24 points in 15 bars.</desc>' histogram.svg && pass ||
  fail "histogram: $(grep '<desc>' histogram.svg)"
rsvg-convert histogram.svg -o histogram.png
look histogram.png --box 0 180 0 1 --bars 13 --no-density

# Points without a number on a plotted axis are counted, not lost.
printf 'x,y,c\n1,2,3\nnan,1,2\n2,nan,1\n3,4,nan\n4,5,6\n' > gaps.csv
"$zal" from-csv gaps.csv -o gaps.zal
for row in "-x x -y y|Scatter plot of y (Scalar) against x (Scalar): 3 points drawn as marks. 2 points left out: not-a-number or infinite values." \
           "-x x|Histogram of x (Scalar): 4 points in 50 bars. 1 point left out: not-a-number or infinite values." \
           "-x x -y y --color-by c|Scatter plot of y (Scalar) against x (Scalar): 3 points drawn as marks, coloured by c (Scalar). 2 points left out: not-a-number or infinite values; 1 point grey: not-a-number on c."; do
  # shellcheck disable=SC2086
  "$zal" plot gaps.zal ${row%%|*} -o gaps.svg
  grep -qxF "<desc>${row#*|}</desc>" gaps.svg && pass || fail "plot gaps.zal ${row%%|*}: $(grep '<desc>' gaps.svg)"
done

# look_at FILE ARGS...: look.py on a plot, an SVG rendered first.
look_at() {
  local file=$1
  shift
  case $file in *.svg) rsvg-convert "$file" -o "$file.png" && file=$file.png ;; esac
  look "$file" "$@"
}
# plot_says ARGS... -- DESCRIPTION: the plot's SVG describes it so.
plot_says() {
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  "$zal" plot "${args[@]}" -o said.svg
  grep -qxF "<desc>$2</desc>" said.svg && pass || fail "plot ${args[*]}: $(grep '<desc>' said.svg), expected [$2]"
}

# Evenly spread data give an even picture: every pair of bins of two
# 360-bin axes once, and an Integer axis of 360 values. Histogram bars and
# density cells cover whole bins (or values), the same number in each.
awk 'BEGIN { print "a,b,n"; for (i = 0; i < 360; i++) for (j = 0; j < 360; j++) printf "%d.5,%d.5,%d\n", i, j, j }' > flat.csv
"$zal" from-csv flat.csv -o flat.zal --axis a:Orientation:Quantized:0,359,0.5,1 --axis b:Orientation:Quantized:0,359,0.5,1 \
  --bin a --bin b
for row in "-x a -y b -o flat.png|--flat-density|each 2 bins of a by 2 bins of b, up to 4 in one" \
           "-x a -y n --kind density -o flat.svg|--flat-density|each 2 bins of a by 2 values of n, up to 4 in one" \
           "-x a -y b --bins 90 -o flat.pdf|--flat-density|each 4 bins of a by 4 bins of b, up to 16 in one" \
           "-x a -o flat.svg|--flat-bars|45 bars of 8 bins each" \
           "-x n -o flat.pdf|--flat-bars|45 bars of 8 values each" \
           "-x a --bins 7 -o flat.png|--flat-bars|6 bars of 60 bins each"; do
  IFS='|' read -r args check said <<< "$row"
  # shellcheck disable=SC2086
  "$zal" plot flat.zal $args
  # shellcheck disable=SC2086
  look_at "${args##* }" --box 0 360 0 360 $check 0.03
  # shellcheck disable=SC2086
  "$zal" plot flat.zal ${args% -o *} -o flat_said.svg
  grep -q "129600 points in \([0-9]* x [0-9]* cells, \)\?$said" flat_said.svg && pass ||
    fail "plot flat.zal ${args% -o *}: $(grep '<desc>' flat_said.svg), expected [$said]"
done

# Real axes alike: the cells cover the values, not the margin around them,
# so cells at the edges are as full as the others (a regular lattice of
# values from 0 to 600, in 60 cells of 10 by 10 values each: 100 points of
# the most, 101, in the cells at the edges as in the middle; the box is hidden
# under the data, so the frame, beyond it, is looked at).
awk 'BEGIN { print "x,y"; print "0,0"; print "600,600"
             for (i = 0; i < 600; i++) for (j = 0; j < 600; j++) printf "%d.5,%d.5\n", i, j }' > flat_real.csv
"$zal" from-csv flat_real.csv -o flat_real.zal
for format in png pdf; do
  "$zal" plot flat_real.zal -x x -y y --bins 60 --xlim -100:700 --ylim -100:700 -o "flat_real.$format"
  look_at "flat_real.$format" --frame -100 700 -100 700 --scale-at 300 300 0.99 --scale-at 3 300 0.99 \
    --scale-at 597 300 0.99 --scale-at 300 3 0.99 --scale-at 300 597 0.99 --scale-at 597 597 0.99
done

# Ticks a reader can take in: 5 to 10 of them at round steps, distinct and
# in one notation, large values with their offset shown once (Unix times of
# one day), at every size; checked in the words of a PDF.
awk 'BEGIN { print "t,v,w"; for (i = 0; i <= 200; i++) printf "%d,%.4f,%d\n", 1700000000 + 432 * i, -6.8 + 0.0555 * i, 6000 * i }' > times.csv
"$zal" from-csv times.csv -o times.zal
t_box="1700000000 1700086400"
for row in "-x t -y v|$t_box -6.8 4.3" "-x t -y v --width 400 --height 300|$t_box -6.8 4.3" \
           "-x t -y v --width 1600 --height 1200|$t_box -6.8 4.3" "-x w -y v|0 1200000 -6.8 4.3" \
           "-x v -y t|-6.8 4.3 $t_box" "-x v -y w --kind density|-6.8 4.3 0 1200000"; do
  # shellcheck disable=SC2086
  "$zal" plot times.zal ${row%%|*} -o ticks.pdf
  # shellcheck disable=SC2086
  look ticks.pdf --box ${row#*|} --ticks x --ticks y
done
"$zal" plot times.zal -x w -o ticks.pdf
look ticks.pdf --box 0 1200000 0 1 --ticks x
look ticks.pdf --ticks y

# Logarithmic axes: ticks at powers of ten, marks where they belong, values
# at or below 0 left out and counted.
awk 'BEGIN { print "x,y"; for (k = -20; k <= 40; k++) printf "%.3g,%.3g\n", 10 ^ (k / 10), 10 ^ (k / 20) }' > logs.csv
"$zal" from-csv logs.csv -o logs.zal
"$zal" plot logs.zal -x x -y y --log-x --log-y -o logs.pdf
look logs.pdf --box 0.01 10000 0.1 100 --log-x --log-y --ticks x --ticks y --marks 0.01 0.1 --marks 1 1 --marks 100 10 \
  --marks 10000 100 --empty 100 1
"$zal" plot logs.zal -x x --log-x -o logs.pdf
look logs.pdf --box 0.01 10000 0 1 --log-x --ticks x --bars 40
printf '0,1\n-3,2\n0.5,-1\n' >> logs.csv
"$zal" from-csv logs.csv -o logs.zal
plot_says logs.zal -x x -y y --log-x --log-y -- "Scatter plot of y (Scalar) against x (Scalar): 61 points drawn as marks. Both axes are logarithmic. 3 points left out: at or below 0 on a log axis."
plot_says logs.zal -x x -y y --log-x --kind density -- "Density plot of y (Scalar) against x (Scalar): 62 points in 276 x 217 cells, up to 1 in one, on a linear colour scale. The horizontal axis is logarithmic. 2 points left out: at or below 0 on a log axis."
plot_says logs.zal -x x --log-x --log-y -- "Histogram of x (Scalar): 62 points in 50 bars. Both axes are logarithmic. 2 points left out: at or below 0 on a log axis."

# Limits: the plot area spans them; points outside are counted.
"$zal" plot "$examples/cells.zal" -x x -y y --xlim -20:20 --ylim 0:30 -o limits.pdf
look limits.pdf --frame -20 20 0 30 --ticks x --ticks y --marks 3.96 13.88 --marks 15.92 1.87 \
  --says "17 points outside --xlim or --ylim"
"$zal" plot "$examples/cells.zal" -x x --xlim 0:40 --bins 8 -o limits.pdf
look limits.pdf --frame 0 40 0 1 --ticks x --bars 8 --says "10 points outside --xlim"
plot_says "$examples/cells.zal" -x x --xlim 0:40 --bins 8 -- "Histogram of x (Position): 14 points in 8 bars. 10 points outside --xlim."
plot_says "$examples/cells.zal" -x x -y y --ylim :0 -- "Scatter plot of y (Position) against x (Position): 10 points drawn as marks. 14 points outside --ylim."

# Marks and density cells at the edges of the box, drawn over its dashes.
printf 'x,y,k\n1,1,0\n2,2,1\n2,2,1\n2,2,1\n3,3,2\n3,3,2\n4,4,3\n5,1,0\n6,2,1\n1,4,4\n6,4,5\n' > edges.csv
"$zal" from-csv edges.csv -o edges.zal --axis x:Scalar:Real --axis y:Scalar:Real
on_box="--box 1 6 1 4 --over-box 1 1 --over-box 5 1 --over-box 6 2 --over-box 1 4 --over-box 6 4 --over-box 4 4"
for args in "" "--kind density --bins 5"; do
  # shellcheck disable=SC2086
  "$zal" plot edges.zal -x x -y y $args -o edges.png
  # shellcheck disable=SC2086
  look edges.png $on_box
done
# An Integer axis of a few values colours the marks by category, with a
# legend. The density's colours stand for counts on a linear scale, or on a
# logarithmic one; an Integer axis's cells are its values, and its box runs
# from the outer edge of the first to that of the last.
"$zal" from-csv edges.csv -o edges.zal
"$zal" plot edges.zal -x x -y y --color-by k -o edges.pdf
look edges.pdf --box 0.5 6.5 0.5 4.5 --legend 0 1 2 3 4 5 --category 1 1 0 --category 5 1 0 --category 2 2 1 \
  --category 6 2 1 --category 3 3 2 --category 4 4 3 --category 1 4 4 --category 6 4 5
plot_says edges.zal -x x -y y --color-by k -- "Scatter plot of y (Scalar) against x (Scalar): 11 points drawn as marks, coloured by k (Scalar), one colour for each of its 6 values."
for row in "|--scale-at 1 1 0.333 --scale-at 3 3 0.667 --scale-at 2 2 1" "--log-color|--scale-at 1 1 0 --scale-at 3 3 0.631 --scale-at 2 2 1"; do
  # shellcheck disable=SC2086
  "$zal" plot edges.zal -x x -y y --kind density ${row%%|*} -o edges.png
  # shellcheck disable=SC2086
  look edges.png --box 0.5 6.5 0.5 4.5 --empty 2 4 ${row#*|}
done
# --size and --alpha: big pale marks, which darken where they overlap.
"$zal" plot "$examples/cells.zal" -x x -y y --size 20 --alpha 0.3 -o marks.png
look marks.png --box -45 45 -45 45 --opacity 27.2 29.66 0.3 --covered 27.2 29.66 8 --covered -22.82 -26.11 8

# Nothing to draw says so in the plot.
"$zal" select "$examples/cells.zal" --where 'x > 1000' -o empty.zal
for args in "-x x -y y" "-x x -y y --kind density" "-x x" "-x x -y y --color-by angle"; do
  # shellcheck disable=SC2086
  "$zal" plot empty.zal $args -o empty.pdf
  look empty.pdf --says "0 points"
done

# A histogram stays in its frame: an infinite range draws no box, and
# infinite values are counted, not drawn. A periodic axis says so.
printf 'ZAL 1.0\nLayout\n  Dimensions=1\n    Axis: v Scalar Real [-inf inf] [-inf inf]\n  End Dimensions\nEnd Layout\nData (4 Records)\n  1\n  2\n  inf\n  3\nEnd Data\n' > infinite.zal
"$zal" plot infinite.zal -x v -o infinite.png
look infinite.png --within-frame
plot_says infinite.zal -x v -- "Histogram of v (Scalar): 3 points in 50 bars. 1 point left out: not-a-number or infinite values."
for row in "direction|direction (Orientation, periodic)" "hour|hour (Dimension, periodic)" "speed|speed (Intensity)"; do
  "$zal" plot "$examples/periodic.zal" -x "${row%%|*}" -o periodic.pdf
  look periodic.pdf --within-frame --says "${row#*|}"
done

# A plot is never written to a terminal.
script -qec "'$zal' plot '$examples/cells.zal' -x x" /dev/null < /dev/null > terminal.txt
rc=$?
[ "$rc" = 2 ] && grep -q '^plot: a plot is not written to a terminal; give -o FILE.png, .svg or .pdf (or redirect the output)' terminal.txt &&
  ! grep -q '<svg' terminal.txt && pass || fail "plot to a terminal: exit $rc, $(head -c 200 terminal.txt)"

# plot refusals: the format, the kind, sizes, axes.
for row in "-x x -y y -o plot.jpg|2|plot: plot.jpg: the name must end in .png, .svg or .pdf, which chooses the format" \
           "-x x -y y --kind density --color-by intensity|2|plot: --color-by colours marks, and --kind density draws none" \
           "-x x --color-by intensity|2|plot: --color-by colours marks, and a histogram (no -y) draws none" \
           "-x x -y y --color-by nope|1|$examples/cells.zal: no axis 'nope'; the axes are x, y, intensity, angle, phase (or indices 0 to 4)" \
           "-x x -y y --xlim 5|2|plot: --xlim 5: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --xlim 3:1|2|plot: --xlim 3:1: A must be below B" \
           "-x x -y y --ylim a:b|2|plot: --ylim a:b: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --ylim 0:inf|2|plot: --ylim 0:inf: give A:B, two finite numbers (either may be left out, as in 0: or :100)" \
           "-x x -y y --log-x --xlim -1:10|2|plot: --xlim -1:10: a logarithmic axis (--log-x) takes limits above 0" \
           "-x x --log-y --ylim 0:10|2|plot: --ylim 0:10: a logarithmic axis (--log-y) takes limits above 0" \
           "-x x --bins 0|2|plot: --bins 0: give a whole number of bars or cells from 1 to 10000" \
           "-x x --bins 2.5|2|plot: --bins 2.5: give a whole number of bars or cells from 1 to 10000" \
           "-x x --bins 10001|2|plot: --bins 10001: give a whole number of bars or cells from 1 to 10000" \
           "-x x -y y --alpha 0|2|plot: --alpha 0: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --alpha 1.5|2|plot: --alpha 1.5: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --alpha nan|2|plot: --alpha nan: give the marks' opacity, a number above 0 and at most 1" \
           "-x x -y y --size 0|2|plot: --size 0: give the marks' diameter in pixels, a number above 0 and at most 100" \
           "-x x -y y --size 101|2|plot: --size 101: give the marks' diameter in pixels, a number above 0 and at most 100" \
           "-x x --alpha 0.5|2|plot: --alpha sets the marks, and a histogram (no -y) draws none" \
           "-x x -y y --kind density --size 3|2|plot: --size sets the marks, and --kind density draws none" \
           "-x x --log-color|2|plot: --log-color sets the colour scale of a density image or of --color-by, and a histogram (no -y) has neither" \
           "-x x -y y --kind scatter --log-color|2|plot: --log-color sets the colour scale of a density image or of --color-by, and --kind scatter without --color-by has neither" \
           "-x x -y y --kind scatter --bins 10|2|plot: --bins sets the bars of a histogram or the cells of a density image, and --kind scatter draws marks" \
           "-x x -y y --color-by intensity --bins 10|2|plot: --bins sets the bars of a histogram or the cells of a density image, and --color-by draws marks"; do
  IFS='|' read -r args code message <<< "$row"
  # shellcheck disable=SC2086
  expect "$code" "" "$message" -- plot "$examples/cells.zal" $args
done
expect 2 "" "*" -- plot "$examples/cells.zal" -x x -y y --kind hexagons
expect 2 "" "*" -- plot "$examples/cells.zal" -x x -y y --width 10
[ ! -e plot.jpg ] && pass || fail "a refused plot left plot.jpg"

finish
