#!/usr/bin/env python3
"""Python threads screening at once: the library runs without the interpreter lock, so two threads
doing one thread's work each should take about one thread's time, not two.

    PYTHONPATH=build/python python3 python/bench/threads_bench.py [--size 1024] [--repeat 9] [--check]

Reports, in the same run, the physical limits of the machine for the same raster (a copy of it and a
pass through a 256-entry table, both by numpy) so the screening times read as ratios, and the cost of
one call on a tiny raster (the binding's own overhead). With --check, exits 1 unless two threads take
less than 1.5 times one thread's time (the median ratio of runs made in turn).
"""

import argparse
import os
import pathlib
import statistics
import sys
import threading
import time

import numpy

import tessera

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples" / "screensets"


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def in_threads(count, work):
    def run():
        threads = [threading.Thread(target=work) for _ in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1024, help="raster side in pixels")
    parser.add_argument("--screens", type=int, default=48, help="screens per thread per run")
    parser.add_argument("--repeat", type=int, default=9, help="runs of each measurement; the best is kept")
    parser.add_argument("--check", action="store_true", help="exit 1 unless two threads take < 1.5 x one")
    args = parser.parse_args()

    rng = numpy.random.default_rng(1)
    image = rng.integers(0, 256, size=(args.size, args.size), dtype=numpy.uint8)
    table = rng.integers(0, 4, size=256, dtype=numpy.uint8)
    scratch = numpy.empty_like(image)
    megapixels = image.size / 1e6
    print(f"raster {args.size} x {args.size} uint8 ({megapixels:.1f} Mpixel), {args.screens} screens a thread, "
          f"best of {args.repeat}, {os.cpu_count()} cores")

    copy_time, _ = best_of(args.repeat, lambda: numpy.copyto(scratch, image))
    table_time, _ = best_of(args.repeat, lambda: numpy.take(table, image, out=scratch, mode="clip"))
    print(f"  limit: copy of the raster        {copy_time * 1e3:8.2f} ms")
    print(f"  limit: 256-entry table pass      {table_time * 1e3:8.2f} ms (numpy's)")

    failed = False
    with tessera.Library() as lib:
        for name in ("vitra4", "hybra4"):
            screenset = SAMPLES / name
            lib.screened(screenset, image)  # loads the screenset and prepares its tile

            def work():
                levels = numpy.empty_like(image)
                for _ in range(args.screens):
                    numpy.copyto(levels, image)
                    lib.screen(screenset, levels)

            # One and two threads alternate, so that a change in the machine's load meets both alike.
            ones, twos = [], []
            for _ in range(args.repeat):
                ones.append(best_of(1, in_threads(1, work))[0])
                twos.append(best_of(1, in_threads(2, work))[0])
            # On a busy machine the best single-thread run can be a lucky burst that two threads at once
            # seldom meet; the median of the pairs' ratios is the figure that is checked.
            one, two = min(ones), min(twos)
            per_screen = one / args.screens
            paired = statistics.median(t / o for o, t in zip(ones, twos))
            failed |= paired >= 1.5
            print(f"  {name}: one screen {per_screen * 1e3:8.2f} ms = {per_screen / copy_time:6.1f} copies "
                  f"= {per_screen / table_time:6.1f} table passes")
            print(f"    one thread  best {one * 1e3:8.1f} ms, median {statistics.median(ones) * 1e3:8.1f} ms")
            print(f"    two threads best {two * 1e3:8.1f} ms, median {statistics.median(twos) * 1e3:8.1f} ms: "
                  f"two / one {paired:.2f} (median of pairs), {two / one:.2f} (best)")

        tiny = image[:16, :16].copy()
        calls = 20_000
        start = time.perf_counter()
        for _ in range(calls):
            lib.screen(SAMPLES / "quantize", tiny)
        per_call = (time.perf_counter() - start) / calls
        print(f"  one screen() call on 16 x 16 QUANTIZE pixels: {per_call * 1e6:.1f} us")

    if args.check and failed:
        print("two threads took 1.5 times one thread's time or more", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
