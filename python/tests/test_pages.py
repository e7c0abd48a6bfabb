"""Page sessions from Python: the bands' rows add up to one whole-array screening."""

import numpy
import pytest

import tessera
from conftest import SAMPLES, SCREENSETS, SOURCE, STARTUP, VITRA4, pixels

QA_SCREENSETS = SOURCE / "tests" / "qa" / "screensets"
QA_STARTUP = SOURCE / "tests" / "qa" / "regression_startup.ini"

# Band heights that cut a 100-row page: single rows, odd steps, one band, a band per row at the end.
SPLITS = {"rows_1_7_52_40": [1, 7, 52, 40], "one_band": [100], "threes": [3] * 33 + [1]}


def screen_in_bands(lib, screenset, image, heights, channel=0, **options):
    """(levels of the page, rows handed out after each band) for the bands of `heights` rows."""
    rows, handed = 0, []
    with lib.page(screenset, image.shape[1], image.shape[0], channel, dtype=image.dtype, **options) as page:
        pieces = []
        for height in heights:
            pieces.append(page.screen(image[rows:rows + height]))
            rows += height
            handed.append(sum(len(piece) for piece in pieces))
        pieces.append(page.end())
        assert page.closed
    return numpy.concatenate(pieces), handed


@pytest.mark.parametrize("split", SPLITS.values(), ids=SPLITS.keys())
@pytest.mark.parametrize("screenset", SCREENSETS, ids=lambda path: path.name)
@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16])
def test_a_page_in_bands_equals_the_whole_array_screened(lib, screenset, split, dtype):
    image = pixels((100, 77), dtype)
    try:
        expected = lib.screened(screenset, image, 1, origin=(3, 9))
    except tessera.UnsupportedError:
        with pytest.raises(tessera.UnsupportedError):
            lib.page(screenset, 77, 100, 1, dtype=dtype)
        return
    levels, _ = screen_in_bands(lib, screenset, image, split, 1, origin=(3, 9))
    assert levels.dtype == dtype and numpy.array_equal(levels, expected)


# Screens whose rows wait: image filtering, detail enhancement and failed nozzles hold rows back;
# decoherence and image passes need the whole page.
LAGGING = ["image_filter", "detail", "failed_nozzles", "decoherence", "passes"]


@pytest.mark.parametrize("name", LAGGING)
def test_rows_come_out_as_soon_as_they_are_final(name):
    image = pixels((100, 77))
    with tessera.Library(QA_STARTUP) as lib:
        expected = lib.screened(QA_SCREENSETS / name, image)
        with lib.page(QA_SCREENSETS / name, 77, 100) as page:
            info = page.info
        levels, handed = screen_in_bands(lib, QA_SCREENSETS / name, image, SPLITS["threes"])
    assert numpy.array_equal(levels, expected)
    taken = numpy.cumsum(SPLITS["threes"])
    if info.whole_page:
        assert handed == [0] * len(taken)
    else:
        # Never more than lag_rows behind, and the band that completes the page hands out the rest.
        assert 0 < info.lag_rows and all(t - info.lag_rows <= h <= t for t, h in zip(taken, handed))
        assert handed[-1] == 100


def test_bands_of_any_layout_are_taken(lib):
    image = numpy.stack([pixels((60, 40), seed=s) for s in range(4)], axis=-1)
    channel = image[:, :, 1]
    expected = lib.screened(VITRA4, channel)
    levels, _ = screen_in_bands(lib, VITRA4, channel, [10, 25, 25])
    assert numpy.array_equal(levels, expected)


def test_page_misuse_raises_and_leaves_the_page_usable(lib):
    with pytest.raises(tessera.BadChannelError):
        lib.page(VITRA4, 40, 30, 2)
    with pytest.raises(tessera.UnsupportedError):
        lib.page(SAMPLES / "screensets" / "varian4", 40, 30, dtype=numpy.uint16)
    image = pixels((30, 40))
    with lib.page(VITRA4, 40, 30) as page:
        with pytest.raises(tessera.InvalidArgumentError):
            page.screen(image[:10, :39])  # not the page's width
        with pytest.raises(tessera.InvalidArgumentError):
            page.screen(image.astype(numpy.uint16)[:10])  # not its depth
        with pytest.raises(tessera.InvalidArgumentError):
            page.end()  # rows are still to come
        first = page.screen(image[:20])
        with pytest.raises(tessera.InvalidArgumentError):
            page.screen(pixels((11, 40)))  # more rows than the page has left
        rest = page.screen(image[20:])
        assert numpy.array_equal(numpy.concatenate([first, rest, page.end()]), lib.screened(VITRA4, image))
    with pytest.raises(tessera.InvalidArgumentError):
        page.screen(image[:1])
    page.close()  # a second close does nothing


def test_a_page_left_open_is_ended_by_the_librarys_close():
    lib = tessera.Library(STARTUP)
    page = lib.page(VITRA4, 40, 30)
    page.screen(pixels((10, 40)))
    forgotten = lib.page(VITRA4, 40, 30)
    lib.close()
    with pytest.raises(tessera.InvalidArgumentError):
        page.screen(pixels((10, 40)))
    page.close()
    del forgotten
    with tessera.Library() as again:  # nothing of the old pages stands in the way
        assert screen_in_bands(again, VITRA4, pixels((30, 40)), [30])[0].shape == (30, 40)
