# Shared by the install and package tests (sourced): the committed list of installed files, and
# checks on what an installed program loads. The tests get the build's facts from the environment
# (tests.cmake): TESSERA_LIBDIR, TESSERA_INCLUDEDIR, TESSERA_BINDIR, TESSERA_MANDIR,
# TESSERA_CUPS_FILTER_DIR, TESSERA_VERSION, TESSERA_CONFIG, TESSERA_BUILD_DIR, TESSERA_SOURCE_DIR,
# TESSERA_CC, and when the Python package is built TESSERA_PYTHON_MODULE, TESSERA_PYTHON_SITE_USR,
# TESSERA_PYTHON_SITE_OTHER, TESSERA_PYTHON.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The folder of the Python package under a prefix: Debian's python3 folder under a prefix ending in
# /usr, the versioned dist-packages under others (the choice of python/CMakeLists.txt).
python_site_for() {
  if [[ $1 =~ /usr/?$ ]]; then echo "${TESSERA_PYTHON_SITE_USR:-}"; else echo "${TESSERA_PYTHON_SITE_OTHER:-}"; fi
}

# Every component the build installs.
all_components() {
  echo "lib dev tools cups${TESSERA_PYTHON_MODULE:+ python}"
}

# The files and links of the given components (every component when none is given), relative to the
# prefix, sorted; TESSERA_PYTHONDIR is the Python package's folder under that prefix.
expected_files() {
  local components=" ${*:-$(all_components)} " component path rest line
  sed -e '/^#/d' -e '/^[[:space:]]*$/d' "$here/installed_files.txt" | while read -r component path rest; do
    [[ $components == *" $component "* ]] || continue
    line="$path${rest:+ $rest}"
    line=${line//'${libdir}'/$TESSERA_LIBDIR}
    line=${line//'${includedir}'/$TESSERA_INCLUDEDIR}
    line=${line//'${bindir}'/$TESSERA_BINDIR}
    line=${line//'${mandir}'/$TESSERA_MANDIR}
    line=${line//'${cupsfilterdir}'/$TESSERA_CUPS_FILTER_DIR}
    line=${line//'${version}'/$TESSERA_VERSION}
    line=${line//'${config}'/$TESSERA_CONFIG}
    line=${line//'${pythondir}'/${TESSERA_PYTHONDIR:-}}
    line=${line//'${pythonmodule}'/${TESSERA_PYTHON_MODULE:-}}
    echo "$line"
  done | LC_ALL=C sort
}

# The files and links under a folder, relative to it, written as the list writes them.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' -o -type l -printf '%P -> %l\n' \)) | LC_ALL=C sort
}

# Fails unless `binary`, run with an empty environment, loads each named library from inside `dir`.
assert_loads_from() {
  local binary=$1 dir map lib path
  dir=$(realpath "$2")
  shift 2
  map=$(env -i ldd "$binary")
  for lib in "$@"; do
    path=$(awk -v name="$lib" '$1 == name { print $3 }' <<<"$map")
    [[ -n $path && $(realpath "$path") == "$dir"/* ]] ||
      fail "$binary loads $lib from '${path:-nowhere}', not from inside $dir"$'\n'"$map"
  done
}
