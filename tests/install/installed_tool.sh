#!/usr/bin/env bash
# The tessera installed under PREFIXDIR runs with an empty environment: its RUNPATH, relative to its
# own folder, leads to the library and to its private module inside the prefix.
#   installed_tool.sh PREFIXDIR
source "$(dirname "$0")/common.sh"
prefix=$(realpath "$1")
tool=$prefix/$TESSERA_BINDIR/tessera
runpath=$(readelf -d "$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ -n $runpath ]] || fail "$tool has no RUNPATH"
IFS=: read -ra entries <<<"$runpath"
for entry in "${entries[@]}"; do
  [[ $entry == '$ORIGIN/'* ]] || fail "RUNPATH entry '$entry' of $tool is not relative to the program"
done
assert_loads_from "$tool" "$prefix" libtessera.so.2 libtessera_cli_encrypt.so
version=$(env -i "$tool" --version) || fail "tessera --version fails"
[[ $version == "tessera $TESSERA_VERSION"$'\n'"libtessera $TESSERA_VERSION" ]] || fail "tessera --version printed '$version'"
info=$(cd "$TESSERA_SOURCE_DIR" && env -i "$tool" info samples/screensets/vitra4) || fail "tessera info fails: $info"
[[ $info == *"channels     0-1"* && $info == *VITRA* ]] || fail "tessera info printed '$info'"
