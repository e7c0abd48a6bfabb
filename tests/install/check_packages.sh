#!/usr/bin/env bash
# The Debian packages: CPack makes the four from the built tree (five with python3-tessera when the
# Python package is built); each holds exactly its component's listed files under /usr and the
# expected control fields; unpacked together into a scratch root they serve a C program built with
# pkg-config and with CMake, and the tessera, the rastertotessera (and the Python package) they hold
# run there with an empty environment.
#   check_packages.sh SCRATCH
source "$(dirname "$0")/common.sh"
scratch=$1
rm -rf "$scratch" && mkdir -p "$scratch"
cpack --config "$TESSERA_BUILD_DIR/CPackConfig.cmake" -B "$scratch/debs" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed:"$'\n'"$(cat "$scratch/cpack.log")"

arch=$(dpkg --print-architecture)
declare -A component_of=([libtessera2]=lib [libtessera-dev]=dev [tessera-tools]=tools [tessera-cups]=cups)
[[ -z ${TESSERA_PYTHON_MODULE:-} ]] || component_of[python3-tessera]=python
TESSERA_PYTHONDIR=$(python_site_for /usr)
made=$(cd "$scratch/debs" && ls -- *.deb | LC_ALL=C sort)
want=$(for name in "${!component_of[@]}"; do echo "${name}_${TESSERA_VERSION}_$arch.deb"; done | LC_ALL=C sort)
[[ $made == "$want" ]] || fail "cpack made"$'\n'"$made"$'\n'"instead of"$'\n'"$want"

field() { dpkg-deb -f "$scratch/debs/$1_${TESSERA_VERSION}_$arch.deb" "$2"; }
status=0
problem() {
  echo "FAIL: $*" >&2
  status=1
}
for name in "${!component_of[@]}"; do
  deb=$scratch/debs/${name}_${TESSERA_VERSION}_$arch.deb
  # dpkg-deb -c lists ./usr/... with a trailing / on folders; links end in " -> target".
  contents=$(dpkg-deb -c "$deb" |
    awk '$1 !~ /^d/ { path = $6; for (i = 7; i <= NF; ++i) path = path " " $i; sub(/^\.\//, "", path); print path }' |
    LC_ALL=C sort)
  differences=$(diff <(expected_files "${component_of[$name]}" | sed 's|^|usr/|') <(echo "$contents")) ||
    problem "$name holds other files than its component's (< listed only, > packaged only):"$'\n'"$differences"
  [[ $(field "$name" Package) == "$name" ]] || problem "$name: Package is '$(field "$name" Package)'"
  [[ $(field "$name" Version) == "$TESSERA_VERSION" ]] || problem "$name: Version is '$(field "$name" Version)'"
  [[ $(field "$name" Architecture) == "$arch" ]] || problem "$name: Architecture is '$(field "$name" Architecture)'"
  description=$(field "$name" Description)
  [[ $(wc -l <<<"$description") -ge 3 ]] || problem "$name: Description has no long text: '$description'"
done

# Dependencies: the system libraries through dpkg-shlibdeps, the exact library version between ours.
depends() { field "$1" Depends | tr ',' '\n' | sed -e 's/^ *//' -e 's/ *$//'; }
for need in libc6 libminizip1 libtiff6 libssl3 zlib1g; do
  depends libtessera2 | grep -q "^$need " || problem "libtessera2 does not depend on $need: $(field libtessera2 Depends)"
done
for name in "${!component_of[@]}"; do
  [[ $name != libtessera2 ]] || continue
  depends "$name" | grep -qxF "libtessera2 (= $TESSERA_VERSION)" ||
    problem "$name does not depend on libtessera2 (= $TESSERA_VERSION): $(field "$name" Depends)"
done
if [[ -n ${component_of[python3-tessera]:-} ]]; then
  depends python3-tessera | grep -q '^python3-numpy' ||
    problem "python3-tessera does not depend on python3-numpy: $(field python3-tessera Depends)"
fi
depends tessera-tools | grep -q '^libpng16-16 ' || problem "tessera-tools does not depend on libpng16-16: $(field tessera-tools Depends)"
depends tessera-cups | grep -q '^libcups2 ' || problem "tessera-cups does not depend on libcups2: $(field tessera-cups Depends)"
shlibs=$(dpkg-deb --info "$scratch/debs/libtessera2_${TESSERA_VERSION}_$arch.deb" shlibs) || shlibs=
[[ $shlibs == "libtessera 2 libtessera2 (>= $TESSERA_VERSION)" ]] || problem "libtessera2's shlibs file is '$shlibs'"
((status == 0)) || exit 1

root=$scratch/root
for deb in "$scratch"/debs/*.deb; do dpkg -x "$deb" "$root"; done
"$here/consumer_pkgconfig.sh" "$root/usr" "$scratch/pkgconfig_consumer"
"$here/consumer_cmake.sh" "$root/usr" "$scratch/cmake_consumer"
"$here/installed_tool.sh" "$root/usr"
"$here/installed_filter.sh" "$root/usr"
[[ -z ${TESSERA_PYTHON_MODULE:-} ]] || "$here/installed_python.sh" "$root/usr"
