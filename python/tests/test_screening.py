"""Screening through the package: the same bytes as the C library, in place and copy, every layout."""

import numpy
import pytest

import tessera
from conftest import SCREENSETS, SOURCE, VITRA4, pixels


def channels(lib, screenset):
    channel = 0
    while True:
        try:
            lib.query(screenset, channel)
        except tessera.BadChannelError:
            return
        yield channel
        channel += 1


# Options in the binding's spelling and in the record's: origin (row, column) is originY, originX.
OPTION_CASES = [
    ({}, {}),
    ({"origin": (37, 5)}, {"origin_x": 5, "origin_y": 37}),
    ({"screen_in_x_dim": True}, {"screen_in_x_dim": 1}),
    ({"nozzles_in_x_dim": True}, {"nozzles_in_x_dim": 1}),
    ({"nozzle_offset": 5}, {"nozzle_offset": 5}),
    ({"nozzle_align": "centre", "nozzle_offset": 3}, {"nozzle_align": 1, "nozzle_offset": 3}),
    ({"nozzle_align": tessera.NozzleAlign.END, "nozzle_offset": -2}, {"nozzle_align": 2, "nozzle_offset": -2}),
]


@pytest.mark.parametrize("screenset", SCREENSETS, ids=lambda path: path.name)
@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16])
def test_every_sample_screenset_gives_the_c_librarys_bytes(lib, clib, screenset, dtype):
    source = pixels((45, 131), dtype)
    for channel in channels(lib, screenset):
        for python_options, c_options in OPTION_CASES:
            code, expected = clib.screen(screenset, source, channel, **c_options)
            if code != 0:
                # An engine that refuses the depth refuses it the same way through Python.
                with pytest.raises(tessera.TesseraError) as error:
                    lib.screened(screenset, source, channel, **python_options)
                assert error.value.code == code
                continue
            levels = lib.screened(screenset, source, channel, **python_options)
            assert levels.dtype == dtype and levels.shape == source.shape
            assert levels.tobytes() == expected.tobytes(), (channel, python_options)
            assert levels.max() <= lib.query(screenset, channel).max_drops


def test_every_option_reaches_the_library_in_its_field(clib):
    # A screenset with per-nozzle web calibration: each option case changes the levels, so an option
    # lost or put in the wrong field of the record shows.
    screenset = SOURCE / "tests" / "qa" / "screensets" / "web"
    source = pixels((45, 131))
    with tessera.Library(SOURCE / "tests" / "qa" / "regression_startup.ini") as lib:
        default = lib.screened(screenset, source)
        for python_options, c_options in OPTION_CASES[1:]:
            levels = lib.screened(screenset, source, **python_options)
            assert levels.tobytes() == clib.screen(screenset, source, **c_options)[1].tobytes(), python_options
            assert not numpy.array_equal(levels, default), python_options


def test_screen_rewrites_its_argument_and_screened_leaves_it(lib):
    source = pixels((30, 40))
    copy_levels = lib.screened(VITRA4, source, 1)
    assert numpy.array_equal(source, pixels((30, 40)))
    assert not numpy.shares_memory(copy_levels, source)

    returned = lib.screen(VITRA4, source, 1)
    assert returned is source
    assert numpy.array_equal(source, copy_levels)


def test_scale_and_screen_matches_the_c_library(lib, clib):
    source = pixels((20, 33))
    code, expected = clib.scale_and_screen(VITRA4, source, (61, 50), channel=1)
    assert code == 0
    assert lib.scale_and_screen(VITRA4, source, (61, 50), channel=1).tobytes() == expected.tobytes()
    out = numpy.zeros((80, 60), numpy.uint8)[::-1, ::2][:61, :25]  # written back through a strided view
    code, expected = clib.scale_and_screen(VITRA4, source, (61, 25), channel=1)
    assert lib.scale_and_screen(VITRA4, source, out=out, channel=1) is out
    assert numpy.array_equal(out, expected)


# Canvases and the views screened in them: (canvas shape, memory order, view of the canvas).
LAYOUTS = {
    "channel_of_interleaved": ((40, 52, 4), "C", lambda c: c[:, :, 2]),
    "crop_of_padded_rows": ((50, 70), "C", lambda c: c[4:44, 3:55]),
    "every_other_column": ((40, 104), "C", lambda c: c[:, 1::2]),
    "rows_reversed": ((40, 52), "C", lambda c: c[::-1]),
    "fortran_order": ((40, 52), "F", lambda c: c[:, :]),
    "one_column": ((40, 52), "C", lambda c: c[:, 7:8]),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16])
def test_views_screen_like_their_packed_copy_and_leave_the_rest(lib, layout, dtype):
    shape, order, select = layout
    canvas = numpy.array(pixels((shape[0], int(numpy.prod(shape[1:]))), dtype).reshape(shape), order=order)
    before = canvas.copy()
    view = select(canvas)
    expected = lib.screened(VITRA4, numpy.ascontiguousarray(view), 0, origin=(3, 9))

    assert lib.screen(VITRA4, view, 0, origin=(3, 9)) is view
    assert numpy.array_equal(view, expected)
    inside = numpy.zeros(shape, bool)
    select(inside)[...] = True
    assert numpy.array_equal(canvas[~inside], before[~inside])


@pytest.mark.parametrize("array, error", [
    (numpy.zeros((4, 4), numpy.float32), TypeError),
    (numpy.zeros((4, 4), numpy.int16), TypeError),
    (numpy.zeros((4, 4), ">u2"), TypeError),
    (numpy.zeros(16, numpy.uint8), TypeError),
    (numpy.zeros((2, 4, 4), numpy.uint8), TypeError),
    (numpy.zeros((0, 4), numpy.uint8), tessera.InvalidArgumentError),
    (numpy.zeros((1, 1_000_001), numpy.uint8), tessera.InvalidArgumentError),
])
def test_arrays_the_library_cannot_take_are_refused(lib, array, error):
    with pytest.raises(error):
        lib.screen(VITRA4, array)


def test_a_read_only_array_is_refused_in_place_but_screened_as_a_copy(lib):
    frozen = pixels((8, 8))
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        lib.screen(VITRA4, frozen)
    assert lib.screened(VITRA4, frozen).flags.writeable


def test_query_names_the_screen_type(lib):
    assert lib.query(VITRA4, 1) == tessera.ScreenInfo(screen_type="VITRA", max_drops=3, screen_type_number=3)
    assert lib.query(VITRA4.parent / "quantize", 1) == tessera.ScreenInfo("QUANTIZE", 1, 5)
