#!/usr/bin/env bash
# A C program builds against the library installed under PREFIXDIR through find_package(Tessera), and
# runs.
#   consumer_cmake.sh PREFIXDIR WORKDIR
source "$(dirname "$0")/common.sh"
prefix=$(realpath "$1") work=$2
rm -rf "$work" && mkdir -p "$(dirname "$work")"
cmake -S "$here/consumer" -B "$work" -DCMAKE_C_COMPILER="$TESSERA_CC" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work.log" 2>&1 || fail "configuring the consumer failed:"$'\n'"$(cat "$work.log")"
found=$(sed -n 's/^Tessera_DIR:PATH=//p' "$work/CMakeCache.txt")
[[ $(realpath "$found") == "$prefix/$TESSERA_LIBDIR/cmake/Tessera" ]] || fail "find_package(Tessera) took $found"
cmake --build "$work" >>"$work.log" 2>&1 || fail "building the consumer failed:"$'\n'"$(cat "$work.log")"
assert_loads_from "$work/screen_ramp" "$prefix" libtessera.so.2
out=$(env -i "$work/screen_ramp" "$TESSERA_SOURCE_DIR/samples/screensets/vitra4") || fail "the consumer fails: $out"
[[ $out =~ ^checksum\ 0x[0-9a-f]{8}$ ]] || fail "the consumer printed '$out'"
