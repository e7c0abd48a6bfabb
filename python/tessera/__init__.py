"""Tessera: halftone screening for multi-level inkjet printing, on numpy arrays.

A screenset (a directory with a ``config.txt`` and its data files) says how each ink channel is
screened. Screening turns a 2-D ``uint8`` or ``uint16`` array of contone values into drop levels,
0 (no drop) up to the channel's ``max_drops``, in place::

    import numpy, tessera

    ramp = numpy.tile(numpy.arange(256, dtype=numpy.uint8), (64, 1))
    with tessera.Library() as lib:
        info = lib.query("samples/screensets/vitra4", channel=0)   # screen_type 'VITRA', max_drops 3
        levels = lib.screened("samples/screensets/vitra4", ramp)    # a new array of levels 0..3
        lib.screen("samples/screensets/vitra4", ramp, channel=1)    # rewrites ramp itself
        counts = lib.count_drops(levels)[:info.max_drops + 1]      # drops of each size

Arrays go to the library without a copy when their rows are runs of adjacent pixels (C-contiguous,
crops, padded rows); other layouts (a channel view of interleaved pixels) are gathered and written
back. The library runs without the interpreter lock, so Python threads screen in parallel.

Contents:

- :class:`Library`: start-up and shutdown (a context manager, one per process at a time) and the
  requests: ``screen``, ``screened``, ``scale_and_screen``, ``query``, ``count_drops``, and ``page``,
  which begins a :class:`Page`: one channel of a page screened band by band.
- :func:`test_raster`, :func:`checksum`, :func:`count_drops`: the library's synthetic test rasters,
  raster checksum and drop-level histogram; they need no open Library.
- :func:`qa`: runs a QA script; :func:`install_package`: installs a calibration package.
- :class:`TesseraError` and one subclass per result code of the library (``BadChannelError``,
  ``NoMemoryError``, ...), each carrying ``code`` and ``name``; :data:`ERRORS` maps codes to them.
"""

from . import _native
from ._errors import (
    ERRORS,
    BadCalibrationError,
    BadChannelError,
    BadSettingError,
    BadThresholdFileError,
    CacheFullError,
    DecodeFailedError,
    InstallFailedError,
    InvalidArgumentError,
    NoCalibrationFileError,
    NoDataFileError,
    NoMemoryError,
    NoSettingsFileError,
    NoThreadSlotError,
    OpenFailedError,
    ReadFailedError,
    RecordSizeError,
    TesseraError,
    UnknownKeyError,
    UnknownScreenTypeError,
    UnsupportedError,
    WriteFailedError,
    error_for,
)
from ._library import SCREEN_TYPES, Library, NozzleAlign, ScreenInfo
from ._pages import Page, PageInfo
from ._rasters import PATTERNS, checksum, count_drops, install_package, qa, test_raster

__version__ = _native.version()
"""The library's version, as TesseraGetVersion gives it."""


def library_version() -> str:
    """The version text of the loaded libtessera.so (TesseraGetVersion)."""
    return _native.version()


# Not a test, whatever a test runner that collects test_* names from a test module's imports thinks.
test_raster.__test__ = False  # type: ignore[attr-defined]

for _function in (checksum, count_drops, install_package, qa, test_raster, error_for, library_version):
    _function.__module__ = __name__
del _function

__all__ = [
    "Library",
    "ScreenInfo",
    "Page",
    "PageInfo",
    "NozzleAlign",
    "SCREEN_TYPES",
    "test_raster",
    "PATTERNS",
    "checksum",
    "count_drops",
    "qa",
    "install_package",
    "library_version",
    "error_for",
    "ERRORS",
    "TesseraError",
    "NoMemoryError",
    "UnsupportedError",
    "NoSettingsFileError",
    "OpenFailedError",
    "ReadFailedError",
    "WriteFailedError",
    "BadSettingError",
    "InvalidArgumentError",
    "UnknownKeyError",
    "CacheFullError",
    "RecordSizeError",
    "UnknownScreenTypeError",
    "NoDataFileError",
    "BadThresholdFileError",
    "NoCalibrationFileError",
    "BadCalibrationError",
    "DecodeFailedError",
    "BadChannelError",
    "NoThreadSlotError",
    "InstallFailedError",
]
