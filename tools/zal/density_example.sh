#!/usr/bin/env bash
# Renders the density plot of docs/tool.md, examples/density.png, from a generated
# million-point file: three Gaussian clusters that overlap, over a thin
# uniform background, with an intensity and a binned angle for each point.
# Usage: tools/zal/density_example.sh [ZAL_BINARY [OUT.png]]
set -euo pipefail
cd "$(dirname "$0")/../.."
zal=${1:-build/release/tools/zal/zal}
out=${2:-examples/density.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v points=1000000 'function gauss() { return sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand()) }
BEGIN {
  srand(1)
  print "x,y,intensity,angle"
  for (i = 0; i < points; i++) {
    r = rand()
    if (r < 0.45)      { x = -12 + 6 * gauss(); y = -4 + 4 * gauss(); k = 800 }
    else if (r < 0.80) { x = 8 + 4 * gauss(); y = 6 + 7 * gauss(); k = 2000 }
    else if (r < 0.97) { x = 14 + 2 * gauss(); y = -14 + 2 * gauss(); k = 3200 }
    else               { x = -40 + 80 * rand(); y = -40 + 80 * rand(); k = 400 }
    if (x < -40 || x > 40 || y < -40 || y > 40) { i--; continue }
    n = int(k + 300 * gauss()); if (n < 0) n = 0; if (n > 4095) n = 4095
    printf "%.4f,%.4f,%d,%.1f\n", x, y, n, 5 + 10 * int(rand() * 18)
  }
}' > "$work/clusters.csv"
"$zal" from-csv "$work/clusters.csv" -o "$work/clusters.zal" --axis x:Position:Real:-40,40 --axis y:Position:Real:-40,40 \
  --axis intensity:Intensity:Integer:0,4095 --axis angle:Orientation:Quantized:0,17,5,10 --bin angle
"$zal" plot "$work/clusters.zal" -x x -y y --title "1,000,000 points in three clusters" --log-color -o "$out"
