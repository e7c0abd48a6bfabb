"""Threads screening at once, closing under running requests, and no growth over many calls."""

import gc
import sys
import threading

import numpy
import pytest

import tessera
from conftest import SAMPLES, VITRA4, pixels


def test_threads_screening_at_once_give_the_single_thread_levels(lib):
    screensets = [VITRA4, SAMPLES / "screensets" / "hybra4", SAMPLES / "screensets" / "varian4"]
    image = pixels((120, 150))
    expected = [lib.screened(screenset, image, 1) for screenset in screensets]
    results, errors = [], []

    def work(index):
        try:
            for round in range(20):
                k = (index + round) % len(screensets)
                results.append((k, lib.screened(screensets[k], image, 1)))
        except Exception as error:  # reported below, with the thread's failure
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert len(results) == 120
    assert all(numpy.array_equal(levels, expected[k]) for k, levels in results)


def test_close_waits_for_running_requests_and_later_ones_are_refused():
    image = pixels((600, 800))
    outcomes = []
    started = threading.Barrier(5)
    lib = tessera.Library()
    expected = lib.screened(VITRA4, image)

    def work():
        started.wait()
        try:
            while True:
                outcomes.append(numpy.array_equal(lib.screened(VITRA4, image), expected))
        except tessera.InvalidArgumentError:
            outcomes.append("refused")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    started.wait()
    lib.close()
    for thread in threads:
        thread.join()
    # Every request that ran finished whole; each thread's next one was refused once the close began.
    assert outcomes.count("refused") == 4
    assert all(outcome is True for outcome in outcomes if outcome != "refused")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def failing_screen(lib, image):
    try:
        lib.screen(VITRA4, image, 7)
    except tessera.BadChannelError:
        pass


def page_in_two_bands(lib, image):
    with lib.page(VITRA4, image.shape[1], image.shape[0]) as page:
        page.screen(image[:10])
        page.screen(image[10:])
        page.end()


CALLS = {
    "screen": lambda lib, image: lib.screen(VITRA4, image),
    "screen_strided_view": lambda lib, image: lib.screen(VITRA4, image[:, ::2]),
    "screened": lambda lib, image: lib.screened(VITRA4, image),
    "scale_and_screen": lambda lib, image: lib.scale_and_screen(VITRA4, image, (20, 20)),
    "query": lambda lib, image: lib.query(VITRA4, 1),
    "count_drops": lambda lib, image: tessera.count_drops(image),
    "checksum": lambda lib, image: tessera.checksum(image),
    "test_raster": lambda lib, image: tessera.test_raster((32, 32), "noise"),
    "failing_screen": failing_screen,
    "page_in_two_bands": page_in_two_bands,
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_ten_thousand_calls_grow_no_references_objects_or_memory(lib, call):
    image = pixels((32, 32))
    for _ in range(500):  # caches, free lists and the screenset load settle first
        call(lib, image)
    gc.collect()
    references, objects, resident = sys.getrefcount(image), len(gc.get_objects()), resident_bytes()
    for _ in range(10_000):
        call(lib, image)
    gc.collect()
    assert sys.getrefcount(image) == references
    assert len(gc.get_objects()) <= objects + 10
    # A leak of the smallest block the calls make (the 1 KiB image, its counts) would add megabytes.
    assert resident_bytes() - resident < 1 << 20
