#!/usr/bin/env bash
# The Python package installed under PREFIXDIR imports and screens with an empty environment but for
# PYTHONPATH: its native module's RUNPATH, relative to its own folder, leads to the library inside
# the prefix. Exits 77 (skipped) when the build has no Python package.
#   installed_python.sh PREFIXDIR
source "$(dirname "$0")/common.sh"
[[ -n ${TESSERA_PYTHON_MODULE:-} ]] || exit 77
prefix=$(realpath "$1")
site=$prefix/$(python_site_for "$1")
module=$site/tessera/$TESSERA_PYTHON_MODULE
[[ -f $module ]] || fail "no $module"
runpath=$(readelf -d "$module" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/'* ]] || fail "RUNPATH '$runpath' of $module is not relative to the module"
assert_loads_from "$module" "$prefix" libtessera.so.2
out=$(cd "$TESSERA_SOURCE_DIR" && env -i PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$TESSERA_PYTHON" -c '
import numpy, tessera
assert tessera.__file__.startswith(__import__("sys").argv[1]), tessera.__file__
with tessera.Library() as lib:
    levels = lib.screened("samples/screensets/vitra4", numpy.full((8, 8), 128, numpy.uint8))
print(tessera.__version__, int(levels.max()))
' "$site") || fail "the installed package fails: $out"
[[ $out == "$TESSERA_VERSION 2" ]] || fail "the installed package printed '$out'"
