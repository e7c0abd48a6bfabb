#!/usr/bin/env bash
# The Quick start's main job, run after the build: screens the grey sample test chart through the
# sample screenset that splits one grey into four inks (grey_to_cmyk) and writes the drop levels as a
# TIFF and a zoomed PNG preview.
#   tools/quickstart.sh [OUTDIR]     (default OUTDIR: out)
# TESSERA_BIN names the folder holding the built tessera program (default: build/bin).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TESSERA_BIN:-$root/build/bin}"
out="${1:-out}"
tessera="$bin/tessera"
if [ ! -x "$tessera" ]; then
  echo "quickstart: $tessera is not built; build first: cmake -S . -B build && cmake --build build" >&2
  exit 1
fi

screenset="$root/samples/screensets/grey_to_cmyk"
chart="$root/samples/images/test_chart.pgm"
levels="$out/test_chart_levels.tif"
preview="$out/test_chart_preview.png"
mkdir -p "$out"

echo "Screenset samples/screensets/grey_to_cmyk:"
"$tessera" info "$screenset"
echo
echo "Screening samples/images/test_chart.pgm (grey, 512 x 384) through channels 0-3 (one grey, four inks):"
"$tessera" screen "$screenset" "$chart" "$levels" --channel 0,1,2,3 --preview "$preview" --zoom 4
echo
echo "Drop levels per channel:"
"$tessera" count "$levels"
echo
echo "Levels TIFF (cyan, magenta, yellow, black): $levels"
echo "Preview PNG, each pixel drawn 4 x 4:         $preview"
