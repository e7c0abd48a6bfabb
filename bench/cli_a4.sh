#!/usr/bin/env bash
# Times `tessera screen` end to end on an A4 page at 600 dpi (4961 x 7016 pixels, CMYK, 8 bits,
# uncompressed as a RIP writes it) through the four-channel threshold screenset samples/screensets/cmyk,
# against the floor of the disk and the format measured in the same run: tiffcp of the same page to an
# uncompressed TIFF, and cp of the file. Every figure is the best of RUNS runs; the commands take turns.
#   bench/cli_a4.sh [RUNS]          (default RUNS: 5)
# TESSERA_BIN names the folder holding the built tessera program (default: build/bin); WORKDIR the
# folder for the page and the outputs (default: a new folder under /tmp, removed at the end).
# Needs tiffcp and raw2tiff (libtiff-tools) and python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TESSERA_BIN:-$root/build/bin}"
runs="${1:-5}"
tessera="$bin/tessera"
screenset="$root/samples/screensets/cmyk"
for tool in tiffcp raw2tiff python3; do
  command -v "$tool" >/dev/null || { echo "cli_a4: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x "$tessera" ] || { echo "cli_a4: $tessera is not built" >&2; exit 1; }
if [ -n "${WORKDIR:-}" ]; then
  work="$WORKDIR"
  mkdir -p "$work"
else
  work="$(mktemp -d /tmp/tessera-cli-a4.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
fi

# The page: a photograph-like half of smooth ink ramps and waves in all four inks inside 10 mm margins,
# and a text-like half of black rows of marks.
page="$work/page.tif"
if [ ! -f "$page" ]; then
  python3 - "$work/page.raw" <<'PY'
import math, random, sys
w, h, margin = 4961, 7016, 236
ramp = bytes(min(255, i * 256 // w) for i in range(2 * w))
wave = bytes(int(127.5 + 127.5 * math.sin(2 * math.pi * i / 997)) for i in range(2 * w))
random.seed(7)
marks = bytes(255 if random.random() < 0.35 else 0 for _ in range(w))
blank = bytes(margin)
with open(sys.argv[1], "wb") as out:
    row = bytearray(4 * w)
    for y in range(h):
        row[:] = bytes(4 * w)
        if margin <= y < h // 2:
            o = (y * 3) % w
            inks = (bytearray(ramp[o:o + w]), bytearray([y * 255 // h]) * w,
                    bytearray(ramp[w - o:2 * w - o]), bytearray(wave[(y * 7) % w:(y * 7) % w + w]))
            for i, ink in enumerate(inks):
                ink[:margin] = blank
                ink[w - margin:] = blank
                row[i::4] = ink
        elif h // 2 + 100 <= y < h - margin and (y - h // 2) % 60 < 40:
            k = (y // 60) % 97
            ink = bytearray(marks[k:] + marks[:k])
            ink[:margin] = blank
            ink[w - margin:] = blank
            row[3::4] = ink
        out.write(row)
PY
  raw2tiff -M -r 16 -w 4961 -l 7016 -b 4 -d byte -i pixel -p cmyk -c none "$work/page.raw" "$page"
  rm -f "$work/page.raw"
fi

names=()
commands=()
add() { names+=("$1"); shift; commands+=("$*"); }
add "cp of the page" cp "$page" "$work/copy.tif"
add "tiffcp -c none" tiffcp -c none "$page" "$work/tiffcp.tif"
add "tessera screen --compress none" "$tessera" screen "$screenset" "$page" "$work/none.tif" --compress none --no-progress
add "tessera screen (default: packbits)" "$tessera" screen "$screenset" "$page" "$work/default.tif" --no-progress
add "tessera screen --compress lzw" "$tessera" screen "$screenset" "$page" "$work/lzw.tif" --compress lzw --no-progress
add "tessera screen --compress deflate" "$tessera" screen "$screenset" "$page" "$work/deflate.tif" --compress deflate --no-progress
add "tessera screen --compress none --threads 1" "$tessera" screen "$screenset" "$page" "$work/one.tif" --compress none --threads 1 --no-progress
if [ -n "${TESSERA_BEFORE:-}" ]; then
  # An earlier build of the program, for the before-and-after figure.
  add "earlier tessera screen" "$TESSERA_BEFORE" screen "$screenset" "$page" "$work/before.tif" --no-progress
fi

best=()
for i in "${!commands[@]}"; do best[$i]=999999999999; done
for ((run = 0; run < runs; run++)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    ${commands[$i]} >/dev/null
    elapsed=$(( $(date +%s%N) - start ))
    (( elapsed < best[i] )) && best[$i]=$elapsed
  done
done

floor=${best[1]}
echo "A4 page at 600 dpi, 4961 x 7016 CMYK 8-bit ($(stat -c %s "$page") bytes), $runs runs, $(nproc) processors"
for i in "${!commands[@]}"; do
  output="${commands[$i]}"
  size=""
  case "${names[$i]}" in
    tessera*|earlier*) size=" $(stat -c %s "$(echo "$output" | awk '{print $5}')") bytes" ;;
  esac
  awk -v name="${names[$i]}" -v ns="${best[$i]}" -v floor="$floor" -v size="$size" \
    'BEGIN { printf "%-45s %7.3f s  %5.2f x tiffcp%s\n", name, ns / 1e9, ns / floor, size }'
done
