"""zal view end to end: the server, and its page in headless Chromium.

view_test.py ZAL_BINARY [--screenshots DIR]

Generates a file of 1,000,000 points on 4 axes in clusters and a small one of
5 axes, serves them with `zal view --no-open`, and drives the page through
Debian's chromium and chromedriver (python3-selenium): the load time, the
points drawn, the axis pickers, a rectangle brushed with the mouse and its
count against the data, its --where expression through `zal select`, the
downloaded selection through `zal check`, console errors and requests to
elsewhere; then requests without the token, with another Host or with '..'
are refused, and the server ends with 0 on SIGTERM and SIGINT.

Exits 77 (skipped) where chromium, chromedriver, selenium or numpy are
missing or the tool has no view command, unless DAVEDA_VIEW_TEST=required
(CI), which makes that a failure. --screenshots keeps pictures of the page.
"""
import argparse
import gzip
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from decimal import Decimal
from urllib.parse import urlsplit

LOAD_GOAL = 3.0  # seconds from opening the page to a million points drawn

failures = []


started = time.monotonic()


def phase(what):
    print(f"{time.monotonic() - started:6.1f} s  {what}", flush=True)


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", flush=True)
    return condition


def skip(why):
    if os.environ.get("DAVEDA_VIEW_TEST") == "required":
        print(f"FAIL: the zal view test cannot run: {why}")
        sys.exit(1)
    print(f"SKIPPED: the zal view test needs {why}")
    sys.exit(77)


parser = argparse.ArgumentParser()
parser.add_argument("zal")
parser.add_argument("--screenshots")
args = parser.parse_args()
zal = os.path.realpath(args.zal)

if subprocess.run([zal, "help", "view"], capture_output=True).returncode != 0:
    skip("a zal built with its view command (npm and cpp-httplib at configure time)")
for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
    if not os.access(program, os.X_OK):
        skip(f"{program} (Debian: chromium, chromium-driver)")
try:
    import numpy as np
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError as error:
    skip(f"{error.name} for /usr/bin/python3 (Debian: python3-selenium, python3-numpy)")
try:
    from PIL import Image
except ImportError:
    Image = None

work = tempfile.mkdtemp(prefix="zal-view-test-")
downloads = os.path.join(work, "downloads")
os.mkdir(downloads)


# ---- Data: values kept as integers in ten-thousandths, the four decimals a
# ZAL file holds, so that the test compares them with the brush's edges as
# exact decimals, apart from the floats the tool and the page use.

def write_zal(path, axes, columns, context):
    """axes: (label, class, type, range, box) with range and box as text;
    columns: for a Real axis ten-thousandths, else integers."""
    n = len(columns[0])
    # k / 1e4 lies so near the decimal that %.4f gives its four decimals.
    line = " ".join("%.4f" if kind == "Real" else "%d" for _, _, kind, _, _ in axes)
    values = [column / 1e4 if kind == "Real" else column for (_, _, kind, _, _), column in zip(axes, columns)]
    with open(path, "w") as f:
        f.write("ZAL 1.0\nLayout\n  Dimensions=%d\n" % len(axes))
        for label, cls, kind, rng, box in axes:
            f.write(f"    Axis: {label} {cls} {kind} [{rng}] [{box}]\n")
        f.write("  End Dimensions\n  Context\n")
        for name, value in context:
            f.write(f"    {name} = {value}\n")
        f.write(f"  End Context\nEnd Layout\nData ({n} Records)\n")
        f.write("\n".join(map(line.__mod__, zip(*(v.tolist() for v in values)))))
        f.write("\nEnd Data\n")


rng = np.random.default_rng(20240611)
N = 1_000_000
cluster = rng.integers(0, 3, N)
centres = np.array([[-40.0, -30.0], [30.0, 35.0], [45.0, -40.0]])
spread = np.array([9.0, 6.0, 4.0])
big = {
    "x": np.clip(np.rint((centres[cluster, 0] + rng.normal(0, 1, N) * spread[cluster]) * 1e4), -899999, 899999)
    .astype(np.int64),
    "y": np.clip(np.rint((centres[cluster, 1] + rng.normal(0, 1, N) * spread[cluster]) * 1e4), -899999, 899999)
    .astype(np.int64),
    "group": (cluster * 2 + rng.integers(0, 2, N)).astype(np.int64),
    "angle": rng.integers(0, 36, N).astype(np.int64),
}
big_axes = [("x", "Position", "Real", "-100 100", "-90 90"), ("y", "Position", "Real", "-100 100", "-90 90"),
            ("group", "Scalar", "Integer", "0 5", "0 5"),
            ("angle", "Orientation", "Quantized(Uniform)", "0 35 5.0 10.0", "0 35")]
big_path = os.path.join(work, "clusters.zal")
write_zal(big_path, big_axes, list(big.values()), [("source", "view_test"), ("units", "mm")])
# What the page shows: x and y as their decimals, bins at their centres 5 + 10 * bin.
shown = {"x": big["x"], "y": big["y"], "group": big["group"], "angle": (5 + 10 * big["angle"]) * 10000}
scale = {"x": 1, "y": 1, "group": 10000, "angle": 1}  # to ten-thousandths

M = 20_000
small = {
    "x": rng.integers(-500000, 500001, M),
    "y": rng.integers(-500000, 500001, M),
    "n": rng.integers(0, 1001, M),
    "size-um": rng.integers(0, 100001, M),  # a label that --where cannot name
    "far": rng.integers(9999500000, 10000500001, M),  # about 1,000,000, where floats are 1/16 apart
}
small_axes = [("x", "Position", "Real", "-50 50", "-50 50"), ("y", "Position", "Real", "-50 50", "-50 50"),
              ("n", "Intensity", "Integer", "0 1000", "0 1000"), ("size-um", "Dimension", "Real", "0 10", "0 10"),
              ("far", "Position", "Real", "999900 1000100", "999950 1000050")]
small_path = os.path.join(work, "small.zal")
write_zal(small_path, small_axes, list(small.values()), [("source", "view_test")])


def run_zal(*arguments):
    return subprocess.run([zal, *arguments], capture_output=True, text=True)


def points_of(path):
    result = run_zal("check", path)
    match = re.search(r"ok \(\d+ axes, (\d+) points\)", result.stdout)
    return int(match.group(1)) if match else None


# ---- The server

class Viewer:
    def __init__(self, *arguments):
        self.process = subprocess.Popen([zal, "view", "--no-open", *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        parts = urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.netloc = parts.netloc
        self.origin = f"http://{parts.netloc}"
        self.token = parts.query.removeprefix("token=")

    def request(self, path, host=None, cookie=True, token=None):
        """A raw request (the path as given, '..' and all): status, headers, body."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        headers = {"Host": host or self.netloc}
        if cookie:
            headers["Cookie"] = f"zal_view_{self.port}={token or self.token}"
        connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body

    def stop(self, number=signal.SIGTERM):
        self.process.send_signal(number)
        try:
            code = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = None
        return code, self.process.stderr.read()


# ---- The browser

def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={os.path.join(work, 'profile')}",
             "--window-size=1400,1000",
             # WebGL drawn by the CPU, which Chromium asks to be allowed for a trusted page.
             "--enable-unsafe-swiftshader"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def state(driver):
    return driver.execute_script("return window.zalView ? window.zalView.state() : null")


def wait_drawn(driver, timeout=60):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        s = state(driver)
        if s and s["drawn"]:
            return s
        time.sleep(0.02)
    return state(driver)


def open_page(driver, viewer):
    """Opens the page and waits until it is drawn: its state and the seconds it took."""
    start = time.monotonic()
    driver.get(viewer.url)
    s = wait_drawn(driver)
    return s, time.monotonic() - start


def pick(driver, element, label):
    Select(driver.find_element(By.ID, element)).select_by_visible_text(label)
    return wait_drawn(driver)


def brush(driver, x0, y0, x1, y1):
    """Drags a rectangle with the mouse from data point (x0, y0) to (x1, y1)."""
    plot = driver.find_element(By.ID, "plot")
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                 "return [r.left + scrollX, r.top + scrollY, r.width, r.height];", plot)
    centre = (rect[0] + rect[2] / 2, rect[1] + rect[3] / 2)

    def offset(x, y):
        p = driver.execute_script("return window.zalView.toScreen(arguments[0], arguments[1])", x, y)
        return round(p["x"] - centre[0]), round(p["y"] - centre[1])

    a, b = offset(x0, y0), offset(x1, y1)
    (ActionChains(driver).move_to_element_with_offset(plot, *a).click_and_hold()
     .move_to_element_with_offset(plot, (a[0] + b[0]) // 2, (a[1] + b[1]) // 2)
     .move_to_element_with_offset(plot, *b).release().perform())
    return wait_drawn(driver)


def where_edges(where):
    """The edges of a --where of the page's form, by label: (low, high) as Decimals."""
    edges = {}
    for label, op, number in re.findall(r"([A-Za-z_][A-Za-z0-9_]*) (>=|<=) (-?[0-9.]+)", where):
        low, high = edges.get(label, (None, None))
        edges[label] = (Decimal(number), high) if op == ">=" else (low, Decimal(number))
    return edges


def count_inside(edges):
    """The points of the big file within the edges, edges included, as decimals."""
    inside = np.ones(N, dtype=bool)
    for label, (low, high) in edges.items():
        values = shown[label] * scale[label]
        inside &= (values >= int(low * 10000)) & (values <= int(high * 10000))
    return int(inside.sum())


def selected_by_where(path, where):
    out = os.path.join(work, "where.zal")
    result = run_zal("select", path, "--where", where, "-o", out)
    if not check(result.returncode == 0, f"zal select --where '{where}': {result.stderr.strip()}"):
        return None
    return points_of(out)


def download(driver):
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))
    driver.find_element(By.ID, "download").click()
    start = time.monotonic()
    while time.monotonic() - start < 30:
        done = [n for n in os.listdir(downloads) if not n.endswith(".crdownload")]
        if done:
            return os.path.join(downloads, done[0])
        time.sleep(0.05)
    return None


def screenshot(driver, name):
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        driver.save_screenshot(os.path.join(args.screenshots, name))


def pixel(driver, image, x, y):
    p = driver.execute_script("return window.zalView.toScreen(arguments[0], arguments[1])", x, y)
    return image.getpixel((round(p["x"]), round(p["y"])))[:3]


def requests_elsewhere(driver, origin):
    elsewhere = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"]
            # Chromium's own pages (its downloads bubble, say) load its own resources.
            if not url.startswith((origin + "/", "data:", "blob:", "about:", "chrome:", "chrome-extension:",
                                   "devtools:")):
                elsewhere.append(url)
    return elsewhere


def console_errors(driver):
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


# ---- The checks

phase("the data written")
driver = browser()
viewers = []
try:
    # A million points: loaded and drawn, in time.
    phase("A million points: loaded and drawn, in time")
    viewer = Viewer(big_path)
    viewers.append(viewer)
    check(re.fullmatch(r"http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32,}", viewer.url),
          f"zal view printed '{viewer.url}', not its address with a token")
    s, seconds = open_page(driver, viewer)
    print(f"1,000,000 points on 4 axes loaded and drawn in {seconds:.2f} s (goal {LOAD_GOAL:.0f} s)", flush=True)
    check(s and s["drawn"] and s["points"] == N, f"the page's state after loading: {s}")
    check(seconds < 3 * LOAD_GOAL, f"loading and drawing took {seconds:.2f} s, far beyond {LOAD_GOAL} s")
    check(s and (s["x"], s["y"], s["color"], s["selected"]) == ("x", "y", None, 0), f"the first view: {s}")
    check("1,000,000 points" in driver.find_element(By.ID, "count").text, "#count names the points")
    check(driver.current_url == viewer.origin + "/", f"the token stays in the address bar: {driver.current_url}")
    for element in ("x-axis", "y-axis", "color-by"):
        options = [o.text for o in Select(driver.find_element(By.ID, element)).options]
        check([o for o in options if o != "none"] == ["x", "y", "group", "angle"],
              f"#{element} offers {options}, not the axes")
    header = driver.find_element(By.ID, "header-info").text
    check("[0 35 5.0000 10.0000]" in header and "centres [5.0000 355.0000]" in header,
          "the header shows the bins of angle and their centres")
    check("units = mm" in header, "the header shows the context variables")
    screenshot(driver, "scatter.png")
    if Image is not None:
        driver.save_screenshot(os.path.join(work, "page.png"))
        image = Image.open(os.path.join(work, "page.png")).convert("RGB")
        for x, y in ((-40, -30), (30, 35), (45, -40)):
            p = pixel(driver, image, x, y)
            check(p != (255, 255, 255) and max(p) - min(p) > 40, f"no density colour at cluster ({x}, {y}): {p}")
        for x, y in ((-80, 80), (80, 80), (0, -85)):
            p = pixel(driver, image, x, y)
            check(p == (255, 255, 255), f"ink at ({x}, {y}), where there are no points: {p}")

    # Axes picked and coloured: each view redrawn.
    phase("Axes picked and coloured: each view redrawn")
    s = pick(driver, "x-axis", "angle")
    check(s["drawn"] and s["x"] == "angle", f"x picked: {s}")
    s = pick(driver, "y-axis", "group")
    check(s["drawn"] and s["y"] == "group", f"y picked: {s}")
    pick(driver, "x-axis", "x")
    pick(driver, "y-axis", "y")
    s = pick(driver, "color-by", "group")
    check(s["drawn"] and s["color"] == "group", f"colour picked: {s}")
    legend = driver.find_element(By.ID, "legend").text
    check(all(str(g) in legend for g in range(6)), f"a legend of the six groups: {legend!r}")
    screenshot(driver, "colour.png")
    s = pick(driver, "color-by", "x")
    check(s["color"] == "x" and driver.find_elements(By.CSS_SELECTOR, "#legend canvas"),
          "a colour scale for a Real axis")
    pick(driver, "color-by", "none")

    # A brushed rectangle: the count, the expression, zal select and the download agree.
    phase("A brushed rectangle: the count, the expression, zal select and the download agree")
    s = brush(driver, -55, -45, 40, 50)
    where = driver.find_element(By.ID, "where").text
    edges = where_edges(where)
    check(set(edges) == {"x", "y"} and all(None not in e for e in edges.values()), f"#where: '{where}'")
    if set(edges) == {"x", "y"}:
        check(abs(edges["x"][0] - (-55)) < 1 and abs(edges["x"][1] - 40) < 1 and abs(edges["y"][0] - (-45)) < 1
              and abs(edges["y"][1] - 50) < 1, f"the edges of '{where}' are not where the mouse went")
        expected = count_inside(edges)
        check(s["selected"] == expected, f"the page selects {s['selected']} points, the data hold {expected} in {where}")
        check(f"{expected:,} selected" in driver.find_element(By.ID, "count").text, "#count names the selection")
        check(selected_by_where(big_path, where) == expected, f"zal select --where '{where}' disagrees with {expected}")
        saved = download(driver)
        if check(saved is not None, "the selection was not downloaded"):
            check(points_of(saved) == expected, f"zal check of the download: {run_zal('check', saved).stdout}")
            check(run_zal("context", saved).stdout == "source = view_test\nunits = mm\n",
                  "the download keeps the context")
            same = run_zal("select", big_path, "--where", where).stdout
            check(same.split("Data (")[1] == open(saved).read().split("Data (")[1],
                  "the download's data differ from zal select's")
            check("(edges included)" in open(saved).read().split("Layout")[0], "the download says how edges count")
    screenshot(driver, "selection.png")

    # On another pair of axes the selection stays, and a brush there is its own.
    phase("On another pair of axes the selection stays, and a brush there is its own")
    pick(driver, "x-axis", "angle")
    s = pick(driver, "y-axis", "group")
    check(s["selected"] == expected, f"the selection changed with the axes: {s}")
    s = brush(driver, 60, 0.6, 200, 3.4)
    where = driver.find_element(By.ID, "where").text
    edges = where_edges(where)
    if check(set(edges) == {"angle", "group"}, f"#where on bins and integers: '{where}'"):
        expected = count_inside(edges)
        check(s["selected"] == expected, f"the page selects {s['selected']} points, the data hold {expected} in {where}")
        check(selected_by_where(big_path, where) == expected, f"zal select --where '{where}' disagrees")
    screenshot(driver, "bins.png")
    ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    s = wait_drawn(driver)
    check(s["selected"] == 0 and driver.find_element(By.ID, "where").text == "", f"Escape left a selection: {s}")

    errors = console_errors(driver)
    check(errors == [], f"console errors: {errors}")
    elsewhere = requests_elsewhere(driver, viewer.origin)
    check(elsewhere == [], f"requests to elsewhere than {viewer.origin}: {elsewhere}")

    # Who may ask, and what.
    phase("Who may ask, and what")
    status, headers, body = viewer.request("/api/meta", cookie=False)
    check(status == 403, f"a request without the token: {status}")
    status, _, _ = viewer.request("/api/meta", token="0" * 32)
    check(status == 403, f"a request with another token: {status}")
    status, _, _ = viewer.request("/api/column/0?token=" + "1" * 32, cookie=False)
    check(status == 403, f"a request with another token in its address: {status}")
    status, headers, body = viewer.request("/api/meta")
    check(status == 200 and json.loads(body)["points"] == N, f"a request with the token: {status}")
    for host in (f"evil.example:{viewer.port}", f"127.0.0.1.nip.io:{viewer.port}", "127.0.0.1:1", "127.0.0.1"):
        status, _, _ = viewer.request("/api/meta", host=host)
        check(status == 403, f"a request for Host {host}: {status}")
    status, _, _ = viewer.request("/?token=" + viewer.token, host=f"evil.example:{viewer.port}", cookie=False)
    check(status == 403, f"the token from another Host: {status}")
    for path in ("/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/api/../view.js", "/..%2fview.js"):
        status, _, body = viewer.request(path)
        check(status == 400 and b"root:" not in body, f"GET {path}: {status}")
    status, _, _ = viewer.request("/etc/passwd")
    check(status == 404, f"a path that is no page: {status}")
    status, headers, _ = viewer.request("/?token=" + viewer.token, cookie=False)
    cookie = headers.get("set-cookie", "")
    check(status == 303 and headers.get("location") == "/" and f"zal_view_{viewer.port}={viewer.token}" in cookie
          and "HttpOnly" in cookie and "SameSite=Strict" in cookie, f"the token's cookie: {status} {cookie}")
    status, headers, body = viewer.request("/")
    policy = headers.get("content-security-policy", "")
    check(status == 200 and b'id="plot"' in body and "default-src 'none'" in policy
          and "script-src 'self'" in policy and "connect-src 'self'" in policy, f"the page's policy: {policy}")
    code, stderr = viewer.stop(signal.SIGTERM)
    check(code == 0 and stderr == "", f"zal view after SIGTERM: exit {code}, stderr {stderr!r}")

    # Two files (one gzip-compressed) whose axes agree: one set; a sample of a set too large.
    phase("Two files (one gzip-compressed) whose axes agree: one set; a sample of a set too large")
    head, tail = os.path.join(work, "head.zal.gz"), os.path.join(work, "tail.zal")
    for part, where in ((head, "--head"), (tail, "--tail")):
        result = run_zal("select", small_path, where, "12000" if part == head else "8000", "-o", part)
        check(result.returncode == 0, f"zal select {where}: {result.stderr.strip()}")
    with gzip.open(head) as f:
        check(f.read(4) == b"#! /", "the first part is gzip-compressed")
    viewer = Viewer(head, tail)
    viewers.append(viewer)
    s, _ = open_page(driver, viewer)
    check(s["points"] == M, f"two files shown as one set: {s}")
    # Floats coarser than the four decimals: the page's edges are floats --where takes exactly.
    pick(driver, "x-axis", "far")
    s = brush(driver, 999971.3, -20, 1000032.7, 30)
    screenshot(driver, "coarse-floats.png")
    where = driver.find_element(By.ID, "where").text
    check(s["selected"] > 0 and selected_by_where(small_path, where) == s["selected"],
          f"the page selects {s['selected']} in '{where}', zal select another count")
    saved = download(driver)
    check(saved is not None and points_of(saved) == s["selected"], "the download of two files' selection")
    pick(driver, "x-axis", "size-um")
    s = brush(driver, 2, -20, 7, 30)
    note = driver.find_element(By.ID, "where-note").text
    check(s["selected"] > 0 and driver.find_element(By.ID, "where").text == "" and "size-um" in note
          and "plain name" in note, f"a label that --where cannot name: where-note '{note}'")
    code, _ = viewer.stop(signal.SIGINT)
    check(code == 0, f"zal view after SIGINT: exit {code}")

    viewer = Viewer(small_path, "--max-points", "1000")
    viewers.append(viewer)
    s, _ = open_page(driver, viewer)
    count = driver.find_element(By.ID, "count").text
    check(s["points"] == 1000 and "1,000 of 20,000 points shown (a uniform sample)" in count, f"a sample: {count}")
    s = brush(driver, -30, -30, 30, 30)
    where = driver.find_element(By.ID, "where").text
    expected = selected_by_where(small_path, where)
    start = time.monotonic()
    while "of all the points" not in driver.find_element(By.ID, "count").text and time.monotonic() - start < 10:
        time.sleep(0.05)
    count = driver.find_element(By.ID, "count").text
    check(f"{s['selected']:,} selected in the sample; {expected:,} of all the points" in count,
          f"the sample's selection and the whole count: {count} (zal select: {expected})")
    screenshot(driver, "sample.png")
    saved = download(driver)
    check(saved is not None and points_of(saved) == expected, "the download of a sample's selection takes all points")
    errors = console_errors(driver)
    check(errors == [], f"console errors: {errors}")
    viewer.stop()

    # Files whose axes differ are refused with the reason.
    phase("Files whose axes differ are refused with the reason")
    other = os.path.join(work, "other.zal")
    run_zal("select", small_path, "--axes", "y,x,n,size-um,far", "--head", "10", "-o", other)
    result = subprocess.run([zal, "view", "--no-open", small_path, other], capture_output=True, text=True, timeout=60)
    check(result.returncode == 1 and result.stdout == "" and "axis 0 ('y') differs in its label" in result.stderr,
          f"files whose axes differ: exit {result.returncode}, {result.stderr.strip()}")
    # An address other than 127.0.0.1 is taken with a warning; a name, whose
    # answer another would give, is not.
    result = subprocess.run([zal, "view", "--no-open", "--address", "localhost", small_path], capture_output=True,
                            text=True, timeout=60)
    check(result.returncode == 2 and "not a numeric address" in result.stderr,
          f"--address localhost: exit {result.returncode}, {result.stderr.strip()}")
    viewer = Viewer(small_path)
    viewers.append(viewer)
    result = subprocess.run([zal, "view", "--no-open", "--port", str(viewer.port), small_path], capture_output=True,
                            text=True, timeout=60)
    check(result.returncode == 1 and result.stdout == "" and "cannot listen" in result.stderr,
          f"a second server on port {viewer.port}: exit {result.returncode}, {result.stdout!r} {result.stderr!r}")
    viewer.stop()
    viewer = Viewer("--address", "::1", small_path)
    viewers.append(viewer)
    status, _, _ = viewer.request("/api/meta")
    check(viewer.url.startswith("http://[::1]:") and status == 200, f"--address ::1: {viewer.url}, {status}")
    code, stderr = viewer.stop()
    check(code == 0 and "warning: listening on ::1" in stderr, f"--address ::1 gives no warning: {stderr!r}")
finally:
    driver.quit()
    for viewer in viewers:
        if viewer.process.poll() is None:
            viewer.process.kill()
            viewer.process.wait()
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("zal view: the checks above failed")
    sys.exit(1)
print("zal view: every check passed")
