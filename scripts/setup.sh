#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing (Debian).
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libxml2-utils locales
          clang-14 libclang-rt-14-dev valgrind zlib1g-dev man-db
          python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pandas python3-dask python3-distributed
          python3-pytest python3-mypy
          libcairo2-dev libfontconfig-dev fonts-dejavu-core libmuparser-dev nlohmann-json3-dev
          librsvg2-bin poppler-utils python3-pil jq shellcheck
          libcpp-httplib-dev chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# zal view's page is bundled with npm's packages: Debian's node and npm,
# unless the machine has another node with its npm.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A locale with a decimal comma, for the tests that show numbers do not follow it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "note: no de_DE.UTF-8 locale; its tests are skipped"
fi
