#!/usr/bin/env python3
"""Screens a ramp through a screenset and measures its tone curve.

    PYTHONPATH=build/python python3 examples/python/ramp_tone_curve.py [--out DIR] [--screenset DIR]

Makes a ramp of the 256 input values (ink amounts, 0 none to 255 full), each a patch of 64 columns by
366 rows (one height of the VITRA tile of vitra4's channel 0), screens it, and writes to DIR
(default ramp_tone_curve_out):

    ramp_levels.npy   the drop levels, a uint8 array of 366 x 16384
    ramp_levels.png   the same levels as a picture: paper white, the largest drop black
    tone_curve.csv    per input value: the mean level as a fraction of the largest, and the share
                      of the patch's pixels at each drop level
    tone_curve.png    the tone curve and the drop-level shares (drawn by matplotlib when it is
                      installed, else by the small plotter below)
"""

import argparse
import pathlib
import struct
import zlib

import numpy

import tessera

HERE = pathlib.Path(__file__).resolve().parent
VITRA4 = HERE.parents[1] / "samples" / "screensets" / "vitra4"
PATCH_COLUMNS, ROWS = 64, 366


def make_ramp():
    """Input values 0..255 left to right, each repeated over one patch."""
    return numpy.repeat(numpy.arange(256, dtype=numpy.uint8), PATCH_COLUMNS)[numpy.newaxis, :].repeat(ROWS, axis=0)


def tone_curve(lib, levels, max_drops):
    """(mean level / max_drops, share of each level) for every patch."""
    mean = numpy.empty(256)
    shares = numpy.empty((256, max_drops + 1))
    for value in range(256):
        patch = levels[:, value * PATCH_COLUMNS:(value + 1) * PATCH_COLUMNS]  # a view: no copy
        counts = lib.count_drops(patch)[:max_drops + 1]
        shares[value] = counts / patch.size
        mean[value] = (counts * numpy.arange(max_drops + 1)).sum() / (patch.size * max_drops)
    return mean, shares


def write_png(path, pixels):
    """An 8-bit grey (2-D) or RGB (rows, columns, 3) array as a PNG, with the standard library only."""
    rows, columns = pixels.shape[:2]
    colour_type = 2 if pixels.ndim == 3 else 0
    raw = b"".join(b"\0" + row.tobytes() for row in numpy.ascontiguousarray(pixels, dtype=numpy.uint8))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", columns, rows, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
                     chunk(b"IEND", b""))


COLOURS = [(150, 150, 150), (0, 114, 178), (0, 158, 115), (213, 94, 0), (204, 121, 167), (86, 180, 233)]


def plot_small(path, inputs, mean, shares):
    """A plain plot for machines without matplotlib: axes from 0 to 1, a grid at quarters, the
    identity as a thin grey line, the level shares in colour and the tone curve in black."""
    width, height, margin = 640, 480, 40
    canvas = numpy.full((height, width, 3), 255, numpy.uint8)

    def to_pixels(x, y):
        return (margin + x * (width - 2 * margin), height - margin - y * (height - 2 * margin))

    def line(xs, ys, colour, thickness):
        # Dense samples along the polyline, each a small square.
        xs, ys = to_pixels(numpy.asarray(xs, float), numpy.asarray(ys, float))
        steps = int(numpy.hypot(numpy.diff(xs), numpy.diff(ys)).sum()) * 2 + 2
        t = numpy.linspace(0, len(xs) - 1, steps)
        px, py = numpy.interp(t, numpy.arange(len(xs)), xs), numpy.interp(t, numpy.arange(len(ys)), ys)
        for dy in range(-(thickness // 2), thickness - thickness // 2):
            for dx in range(-(thickness // 2), thickness - thickness // 2):
                cx = numpy.clip(numpy.round(px).astype(int) + dx, 0, width - 1)
                cy = numpy.clip(numpy.round(py).astype(int) + dy, 0, height - 1)
                canvas[cy, cx] = colour

    for q in (0.25, 0.5, 0.75):
        line([q, q], [0, 1], (225, 225, 225), 1)
        line([0, 1], [q, q], (225, 225, 225), 1)
    line([0, 1], [0, 1], (180, 180, 180), 1)
    for level in range(shares.shape[1]):
        line(inputs, shares[:, level], COLOURS[level % len(COLOURS)], 2)
    line(inputs, mean, (0, 0, 0), 3)
    line([0, 1, 1, 0, 0], [0, 0, 1, 1, 0], (0, 0, 0), 1)
    write_png(path, canvas)


def plot(path, inputs, mean, shares, title):
    try:
        import matplotlib

        matplotlib.use("Agg")
        from matplotlib import pyplot
    except ImportError:
        plot_small(path, inputs, mean, shares)
        return "the small plotter (matplotlib is not installed)"
    figure, axes = pyplot.subplots(figsize=(8, 6))
    axes.plot([0, 1], [0, 1], color="0.7", linewidth=0.8)
    for level in range(shares.shape[1]):
        axes.plot(inputs, shares[:, level], color=numpy.array(COLOURS[level % len(COLOURS)]) / 255,
                  label=f"pixels at level {level}")
    axes.plot(inputs, mean, color="black", linewidth=2, label="mean level / largest")
    axes.set(xlabel="input ink (0 to 1)", ylabel="fraction", xlim=(0, 1), ylim=(0, 1), title=title)
    axes.grid(alpha=0.3)
    axes.legend(loc="center right")
    figure.savefig(path, dpi=100)
    pyplot.close(figure)
    return "matplotlib"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("ramp_tone_curve_out"))
    parser.add_argument("--screenset", type=pathlib.Path, default=VITRA4)
    parser.add_argument("--channel", type=int, default=0)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)

    ramp = make_ramp()
    with tessera.Library() as lib:
        info = lib.query(args.screenset, args.channel)
        levels = lib.screened(args.screenset, ramp, args.channel)
        mean, shares = tone_curve(lib, levels, info.max_drops)

    numpy.save(args.out / "ramp_levels.npy", levels)
    write_png(args.out / "ramp_levels.png", 255 - levels.astype(numpy.uint16) * 255 // info.max_drops)
    inputs = numpy.arange(256) / 255
    columns = ["input", "mean_level"] + [f"level_{k}" for k in range(info.max_drops + 1)]
    table = numpy.column_stack([numpy.arange(256), mean, shares])
    numpy.savetxt(args.out / "tone_curve.csv", table, delimiter=",", header=",".join(columns), comments="",
                  fmt=["%d"] + ["%.6f"] * (table.shape[1] - 1))
    drawn_by = plot(args.out / "tone_curve.png", inputs, mean, shares,
                    f"{args.screenset.name} channel {args.channel}: {info.screen_type}, levels 0 to {info.max_drops}")

    print(f"{args.screenset.name} channel {args.channel}: {info.screen_type}, drop levels 0 to {info.max_drops}")
    for value in (0, 64, 128, 192, 255):
        print(f"  input {value:3d}: mean level {mean[value]:.3f} of the largest, shares "
              + " ".join(f"{share:.3f}" for share in shares[value]))
    print(f"wrote {args.out}/ramp_levels.npy, ramp_levels.png, tone_curve.csv and tone_curve.png ({drawn_by})")


if __name__ == "__main__":
    main()
