"""Hostile arguments on every path that takes an array: every dtype, dimension count and stride pattern,
and objects that raise while they are turned into arrays. Each call either gives what the same pixels
give packed, or raises; none may crash the interpreter or leave the library unusable."""

import numpy
import pytest
from numpy.lib.stride_tricks import as_strided

import tessera
from conftest import VITRA4, pixels

QUANTIZE = VITRA4.parent / "quantize"
PIXEL_DTYPES = (numpy.uint8, numpy.uint16)
ERRORS = (TypeError, ValueError, tessera.TesseraError)


def pixel_dtype(array):
    dtype = getattr(array, "dtype", None)
    return dtype if dtype in PIXEL_DTYPES else numpy.dtype(numpy.uint8)


def paths(lib):
    """Every call that takes an array: name -> function of the array."""

    def page_band(array):
        # A page of the array's own shape where it has two sides, taking the array as its one band.
        shape = numpy.shape(array)
        rows, columns = shape if len(shape) == 2 and min(shape) > 0 else (4, 6)
        with lib.page(QUANTIZE, columns, rows, 1, dtype=pixel_dtype(array)) as page:
            return page.screen(array)

    def scale_into(array):
        return lib.scale_and_screen(QUANTIZE, pixels((3, 3), pixel_dtype(array)), None, 1, out=array)

    return {
        "screen": lambda a: lib.screen(QUANTIZE, a, 1),
        "screened": lambda a: lib.screened(QUANTIZE, a, 1),
        "scale_source": lambda a: lib.scale_and_screen(QUANTIZE, a, (5, 6), 1),
        "scale_out": scale_into,
        "checksum": tessera.checksum,
        "count_drops": tessera.count_drops,
        "page_band": page_band,
    }


PATHS = list(paths(None))


def every_dtype():
    kinds = [numpy.bool_, numpy.int8, numpy.int16, numpy.int32, numpy.int64, numpy.uint32, numpy.uint64,
             numpy.float16, numpy.float32, numpy.float64, numpy.longdouble, numpy.complex64, numpy.complex128,
             object, "U3", "S3", "V2", "datetime64[s]", "timedelta64[ms]", ">u2", "<u2", "=u1",
             [("a", numpy.uint8), ("b", numpy.uint8)], numpy.uint8, numpy.uint16]
    return [numpy.dtype(kind) for kind in kinds]


def still_usable(lib):
    """The library screens a plain array as before."""
    source = pixels((9, 13))
    assert numpy.array_equal(lib.screened(QUANTIZE, source, 1), lib.screened(QUANTIZE, source.copy(), 1))
    assert lib.screened(QUANTIZE, source, 1).max() <= 1


@pytest.mark.parametrize("path", PATHS)
def test_every_dtype_is_taken_when_it_is_pixels_and_refused_otherwise(lib, path):
    call = paths(lib)[path]
    for dtype in every_dtype():
        array = numpy.zeros((4, 6), dtype)
        if dtype.kind == "u" and dtype.itemsize in (1, 2) and dtype.isnative:
            call(array)
        else:
            with pytest.raises(ERRORS):
                call(array)
    still_usable(lib)


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("shape", [(), (6,), (0, 6), (4, 0), (2, 4, 6), (1, 2, 4, 6), (1, 1_000_001)],
                         ids=lambda s: "x".join(map(str, s)) or "scalar")
def test_arrays_of_the_wrong_dimensions_or_sides_are_refused(lib, path, shape):
    array = numpy.zeros(shape, numpy.uint8)
    if len(shape) == 2 and path == "count_drops":
        # Counting needs no screen: a side of 0 counts nothing, a long row is counted.
        try:
            counts = tessera.count_drops(array)
        except ERRORS:
            pass
        else:
            assert counts.sum() == array.size
    elif len(shape) == 2 and path == "checksum":
        try:
            tessera.checksum(array)
        except ERRORS:
            pass
    else:
        with pytest.raises(ERRORS):
            paths(lib)[path](array)
    still_usable(lib)


def unaligned(shape, dtype):
    """A view of `dtype` pixels starting at an odd address."""
    item = numpy.dtype(dtype).itemsize
    raw = numpy.zeros(int(numpy.prod(shape)) * item + 1, numpy.uint8)
    view = raw[1:].view(dtype).reshape(shape)
    view[...] = pixels(shape, dtype)
    return view


def strided(base, shape, strides, writeable=True):
    return as_strided(base, shape=shape, strides=strides, writeable=writeable)


# Views of a (12, 20) canvas of the dtype: name -> function of the canvas.
LAYOUTS = {
    "fortran": lambda c: numpy.asfortranarray(c),
    "transposed": lambda c: c.T,
    "rows_reversed": lambda c: c[::-1],
    "columns_reversed": lambda c: c[:, ::-1],
    "both_reversed": lambda c: c[::-2, ::-3],
    "every_third_column": lambda c: c[:, ::3],
    "every_other_row": lambda c: c[::2],
    "zero_row_stride": lambda c: strided(c, (5, 20), (0, c.itemsize)),
    "zero_column_stride": lambda c: strided(c, (12, 7), (c.strides[0], 0)),
    "all_zero_strides": lambda c: strided(c, (3, 4), (0, 0)),
    "overlapping_rows": lambda c: strided(c, (10, 20), (c.itemsize * 3, c.itemsize)),
    "broadcast": lambda c: numpy.broadcast_to(c[0], (6, 20)),
    "read_only": lambda c: strided(c, c.shape, c.strides, writeable=False),
    "unaligned": lambda c: unaligned(c.shape, c.dtype),
    "odd_byte_row_stride": lambda c: strided(c, (6, 9), (41, 2)) if c.itemsize == 2 else c[:, 1:],
    "rows_two_megabytes_apart": lambda c: strided(numpy.zeros(2 << 20 | 64, c.dtype), (2, 8),
                                                  (2 << 20, c.itemsize)),
}


@pytest.mark.parametrize("layout", LAYOUTS, ids=LAYOUTS.keys())
@pytest.mark.parametrize("dtype", PIXEL_DTYPES)
def test_every_stride_pattern_gives_its_packed_copys_result(lib, layout, dtype):
    def fresh():
        return LAYOUTS[layout](pixels((12, 20), dtype))

    packed = numpy.array(fresh(), copy=True, order="C")
    aliased = 0 in packed.shape or 0 in fresh().strides or layout == "overlapping_rows"
    expected = {
        "screen": lib.screened(QUANTIZE, packed, 1),
        "screened": lib.screened(QUANTIZE, packed, 1),
        "page_band": lib.screened(QUANTIZE, packed, 1),
        "scale_source": lib.scale_and_screen(QUANTIZE, packed, (5, 6), 1),
        "scale_out": lib.scale_and_screen(QUANTIZE, pixels((3, 3), dtype), packed.shape, 1),
        "checksum": tessera.checksum(packed),
        "count_drops": tessera.count_drops(packed),
    }
    for name, call in paths(lib).items():
        view = fresh()
        if not view.flags.writeable and name in ("screen", "scale_out"):
            with pytest.raises(ValueError, match="read-only"):
                call(view)
            continue
        # Every other layout is taken, where it lies or through a packed copy.
        result = call(view)
        if name in ("screen", "scale_out"):
            # Pixels shared by several positions take one of the levels; the others the packed result.
            assert numpy.array_equal(view, expected[name]) or (aliased and view.max() <= 1), (name, layout)
        else:
            assert numpy.array_equal(result, expected[name]), (name, layout)
    still_usable(lib)


class Raised(Exception):
    """Raised by the hostile objects below; must arrive as itself."""


class RaisingArray:
    def __array__(self, dtype=None, copy=None):
        raise Raised("__array__")


class RaisingInterface:
    @property
    def __array_interface__(self):
        raise Raised("__array_interface__")


class RaisingSequence:
    def __len__(self):
        return 4

    def __getitem__(self, index):
        raise Raised("__getitem__")


class RaisingIndex:
    def __index__(self):
        raise Raised("__index__")

    def __int__(self):
        raise Raised("__int__")


class RaisingPath:
    def __fspath__(self):
        raise Raised("__fspath__")


class RaisingSubclass(numpy.ndarray):
    def __array_finalize__(self, obj):
        if obj is not None and getattr(obj, "_armed", False):
            raise Raised("__array_finalize__")


def armed_subclass():
    array = pixels((4, 6)).view(RaisingSubclass)
    array._armed = True
    return array


def released_memoryview():
    view = memoryview(bytearray(24)).cast("B", (4, 6))
    view.release()
    return view


HOSTILE = {
    "__array__": RaisingArray,
    "__array_interface__": RaisingInterface,
    "sequence": RaisingSequence,
    "subclass": armed_subclass,
    "released_memoryview": released_memoryview,
    "bytes_memoryview": lambda: memoryview(bytes(24)).cast("B", (4, 6)),
    "list_of_lists": lambda: [[1, 2, 3], [4, 5]],
    "none": lambda: None,
}


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("hostile", HOSTILE, ids=HOSTILE.keys())
def test_objects_that_raise_on_the_way_to_an_array_raise_and_nothing_breaks(lib, path, hostile):
    obj = HOSTILE[hostile]()
    try:
        paths(lib)[path](obj)
    except (Raised, *ERRORS):
        pass
    still_usable(lib)


@pytest.mark.parametrize("argument", ["channel", "origin", "nozzle_offset", "shape", "screenset"])
def test_arguments_that_raise_when_read_raise_as_themselves(lib, argument):
    source = pixels((4, 6))
    calls = {
        "channel": lambda: lib.screen(QUANTIZE, source, RaisingIndex()),
        "origin": lambda: lib.screen(QUANTIZE, source, 1, origin=(RaisingIndex(), 0)),
        "nozzle_offset": lambda: lib.screen(QUANTIZE, source, 1, nozzle_offset=RaisingIndex()),
        "shape": lambda: lib.scale_and_screen(QUANTIZE, source, (RaisingIndex(), 3), 1),
        "screenset": lambda: lib.screen(RaisingPath(), source, 1),
    }
    with pytest.raises((Raised, TypeError)):
        calls[argument]()
    still_usable(lib)


def test_a_page_refuses_hostile_bands_and_still_gives_the_whole_raster(lib):
    source = pixels((16, 20))
    expected = lib.screened(VITRA4, source, 1)
    with lib.page(VITRA4, 20, 16, 1) as page:
        rows = []
        for bad in (RaisingArray(), source[:4].astype(numpy.uint16), source[:4, :19], source[:0], source[:4, :, None],
                    released_memoryview(), numpy.zeros((17, 20), numpy.uint8)):
            with pytest.raises((Raised, *ERRORS)):
                page.screen(bad)
        for first in range(0, 16, 5):
            # Bands in hostile layouts are taken like their packed copies.
            band = numpy.array(source[first:first + 5][:, ::-1], order="F")[:, ::-1]
            rows.append(page.screen(band))
        rows.append(page.end())
    assert numpy.array_equal(numpy.concatenate(rows), expected)
