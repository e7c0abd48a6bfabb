#!/usr/bin/env bash
# Checks for the Debian packages the build needs; installs the missing ones when run as root,
# otherwise prints the one apt-get command to run.
set -euo pipefail
packages=(cmake g++ pkg-config zlib1g-dev libminizip-dev libtiff-dev libssl-dev libgtest-dev libbenchmark-dev
          libcli11-dev libpng-dev locales)
packages+=(pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest)  # Python package, its build and tests
packages+=(libfftw3-dev libcairo2-dev)  # tessera analyze: power spectra and the report picture
packages+=(dpkg-dev file)  # Debian packages: dpkg-shlibdeps and file, which CPack's DEB generator runs
packages+=(groff-base mandoc)  # man page lint (groff -ww, mandoc -T lint)
packages+=(libcups2-dev cups cups-filters ghostscript)  # CUPS raster filter: libcups, and cupsfilter, gstoraster and gs for its tests
packages+=(libtiff-tools python3)  # bench/cli_a4.sh: tiffcp and raw2tiff, and the page it makes
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi
if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
