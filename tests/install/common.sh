# Shared by the install and package tests (sourced): the committed list of installed files, and
# checks on what an installed program loads. The tests get the build's facts from the environment
# (tests.cmake): TESSERA_LIBDIR, TESSERA_INCLUDEDIR, TESSERA_BINDIR, TESSERA_MANDIR,
# TESSERA_CUPS_FILTER_DIR, TESSERA_VERSION, TESSERA_CONFIG, TESSERA_BUILD_DIR, TESSERA_SOURCE_DIR,
# TESSERA_CC.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files and links of the given components (every component when none is given), relative to the
# prefix, sorted.
expected_files() {
  local components=" ${*:-lib dev tools cups} " component path rest line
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
