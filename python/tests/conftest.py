"""Fixtures of the package's tests: the sample screensets, an open Library, and the C library itself
reached through ctypes, the reference every binding result is compared with."""

import ctypes
import os
import pathlib
import shutil

import numpy
import pytest

import tessera

SOURCE = pathlib.Path(os.environ.get("TESSERA_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLES = SOURCE / "samples"
STARTUP = SAMPLES / "startup.toml"
SCREENSETS = sorted(path for path in (SAMPLES / "screensets").iterdir() if path.is_dir())
VITRA4 = SAMPLES / "screensets" / "vitra4"


@pytest.fixture
def lib():
    """The library started from the samples' start-up file (it decodes the encrypted sample)."""
    with tessera.Library(STARTUP) as library:
        yield library


@pytest.fixture
def scratch_screenset(tmp_path):
    """Copies a sample screenset into the test's own directory, for tests that change its files."""

    def copy(name):
        target = tmp_path / name
        shutil.copytree(SAMPLES / "screensets" / name, target)
        return target

    return copy


def pixels(shape, dtype=numpy.uint8, seed=7):
    """Contone test pixels: a diagonal ramp with noise on it, so every level and tile position occurs."""
    rows, columns = shape
    top = numpy.iinfo(dtype).max
    ramp = (numpy.add.outer(numpy.arange(rows), numpy.arange(columns)) * top) // max(rows + columns - 2, 1)
    noise = numpy.random.default_rng(seed).integers(-top // 16, top // 16, size=shape, endpoint=True)
    return numpy.clip(ramp + noise, 0, top).astype(dtype)


class RasterDescriptor(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint64), ("width", ctypes.c_uint64), ("height", ctypes.c_uint64),
                ("stride", ctypes.c_uint64), ("bitsPerPixel", ctypes.c_uint64), ("data", ctypes.c_void_p)]


class ScreenOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint64), ("channel", ctypes.c_uint64), ("originX", ctypes.c_uint64),
                ("originY", ctypes.c_uint64), ("screenInXDim", ctypes.c_uint8), ("reserved1", ctypes.c_uint8 * 7),
                ("nozzleAlign", ctypes.c_int32), ("reserved2", ctypes.c_uint8 * 4), ("nozzleOffset", ctypes.c_int64),
                ("nozzlesInXDim", ctypes.c_uint8), ("reserved3", ctypes.c_uint8 * 7)]


assert ctypes.sizeof(RasterDescriptor) == 48 and ctypes.sizeof(ScreenOptions) == 64


class CLibrary:
    """TesseraScreen and TesseraScaleAndScreen called directly, on records built here by hand.

    ctypes opens the library by its soname, so this is the very libtessera.so the package loaded, and
    it shares the Library the test has started."""

    def __init__(self):
        self.dll = ctypes.CDLL("libtessera.so.2")
        for name in ("TesseraScreen", "TesseraScaleAndScreen"):
            getattr(self.dll, name).restype = ctypes.c_int32

    @staticmethod
    def _descriptor(array):
        return RasterDescriptor(48, array.shape[1], array.shape[0], array.strides[0], array.itemsize * 8,
                                array.ctypes.data)

    @staticmethod
    def _options(channel, origin_x, origin_y, screen_in_x_dim, nozzle_align, nozzle_offset, nozzles_in_x_dim):
        options = ScreenOptions(size=64, channel=channel, originX=origin_x, originY=origin_y,
                                screenInXDim=screen_in_x_dim, nozzleAlign=nozzle_align, nozzleOffset=nozzle_offset,
                                nozzlesInXDim=nozzles_in_x_dim)
        return options

    def screen(self, screenset, array, channel=0, origin_x=0, origin_y=0, screen_in_x_dim=0, nozzle_align=0,
               nozzle_offset=0, nozzles_in_x_dim=0):
        """(result code, levels) for a C-contiguous copy of `array`."""
        levels = numpy.array(array, copy=True, order="C")
        raster = self._descriptor(levels)
        options = self._options(channel, origin_x, origin_y, screen_in_x_dim, nozzle_align, nozzle_offset,
                                nozzles_in_x_dim)
        code = self.dll.TesseraScreen(os.fsencode(screenset), ctypes.byref(raster), ctypes.byref(options))
        return code, levels

    def scale_and_screen(self, screenset, array, shape, channel=0):
        source = numpy.ascontiguousarray(array)
        levels = numpy.zeros(shape, dtype=source.dtype)
        code = self.dll.TesseraScaleAndScreen(os.fsencode(screenset), ctypes.byref(self._descriptor(source)),
                                              ctypes.byref(self._descriptor(levels)),
                                              ctypes.byref(self._options(channel, 0, 0, 0, 0, 0, 0)))
        return code, levels


@pytest.fixture(scope="session")
def clib():
    return CLibrary()
