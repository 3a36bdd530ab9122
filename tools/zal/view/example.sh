#!/usr/bin/env bash
# Takes docs/tool.md's picture of zal view, examples/view.png: the page in
# headless Chromium on a generated million-point file (three overlapping
# clusters over a thin background, an intensity and a binned angle for each
# point), with a rectangle brushed over one cluster.
# Usage: tools/zal/view/example.sh [ZAL_BINARY [OUT.png]]
set -euo pipefail
cd "$(dirname "$0")/../../.."
zal=$(realpath "${1:-build/release/tools/zal/zal}")
out=$(realpath -m "${2:-examples/view.png}")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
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
}' > clusters.csv
"$zal" from-csv clusters.csv -o clusters.zal --axis x:Position:Real:-40,40 --axis y:Position:Real:-40,40 \
  --axis intensity:Intensity:Integer:0,4095 --axis angle:Orientation:Quantized:0,17,5,10 --bin angle \
  --context source=generated
"$zal" view --no-open clusters.zal > address.txt &
pid=$!
while [ ! -s address.txt ]; do sleep 0.1; done
/usr/bin/python3 - "$(head -1 address.txt)" "$out" "$work" <<'PYTHON'
import os, sys, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

url, out, work = sys.argv[1:]
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={work}/profile",
             "--window-size=1280,900", "--hide-scrollbars", "--enable-unsafe-swiftshader"]:
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def drawn():
    for _ in range(600):
        if driver.execute_script("return window.zalView && window.zalView.state().drawn"):
            return
        time.sleep(0.05)
    sys.exit("the page was not drawn")


try:
    driver.get(url)
    drawn()
    plot = driver.find_element(By.ID, "plot")
    box = plot.rect
    centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
    corners = [driver.execute_script("return window.zalView.toScreen(arguments[0], arguments[1])", x, y)
               for x, y in ((2, -22), (30, -6))]
    offsets = [(round(c["x"] - centre[0]), round(c["y"] - centre[1])) for c in corners]
    (ActionChains(driver).move_to_element_with_offset(plot, *offsets[0]).click_and_hold()
     .move_to_element_with_offset(plot, *offsets[1]).release().perform())
    drawn()
    driver.save_screenshot(out)
finally:
    driver.quit()
PYTHON
echo "wrote $out"
