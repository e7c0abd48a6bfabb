#!/usr/bin/env bash
# A C program builds against the library installed under PREFIXDIR with nothing but its pkg-config
# file, and runs; the pkg-config file names PREFIXDIR's folders wherever the tree lies.
#   consumer_pkgconfig.sh PREFIXDIR WORKDIR
source "$(dirname "$0")/common.sh"
prefix=$(realpath "$1") work=$2
rm -rf "$work" && mkdir -p "$work"
# Only the installed tree's file: a tessera.pc of the system must not stand in for it.
export PKG_CONFIG_LIBDIR=$prefix/$TESSERA_LIBDIR/pkgconfig PKG_CONFIG_PATH=
[[ $(pkg-config --modversion tessera) == "$TESSERA_VERSION" ]] || fail "pkg-config gives version $(pkg-config --modversion tessera)"
for folder in includedir libdir; do
  given=$(pkg-config --variable=$folder tessera)
  want=$prefix/$([[ $folder == includedir ]] && echo "$TESSERA_INCLUDEDIR" || echo "$TESSERA_LIBDIR")
  [[ $(realpath -m "$given") == "$want" ]] || fail "pkg-config $folder is '$given', not $want"
done
read -ra cflags <<<"$(pkg-config --cflags tessera)"
read -ra libs <<<"$(pkg-config --libs tessera)"
"$TESSERA_CC" -std=c11 -Wall -Wextra -Werror "${cflags[@]}" "$here/consumer/screen_ramp.c" -o "$work/screen_ramp" \
  "${libs[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir tessera)" || fail "the consumer does not build"
assert_loads_from "$work/screen_ramp" "$prefix" libtessera.so.2
out=$(env -i "$work/screen_ramp" "$TESSERA_SOURCE_DIR/samples/screensets/vitra4") || fail "the consumer fails: $out"
[[ $out =~ ^checksum\ 0x[0-9a-f]{8}$ ]] || fail "the consumer printed '$out'"
