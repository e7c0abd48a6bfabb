"""The started library and its screening requests."""

from __future__ import annotations

import enum
import os
import threading
from dataclasses import dataclass
from typing import Any, Optional, Tuple, Union

import numpy

from . import _native
from ._errors import InvalidArgumentError, check
from ._pages import Page
from ._rasters import count_drops
from ._settings import SettingValue, startup_file

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

SCREEN_TYPES = ("not set", "HYBRA", "VARIAN", "VITRA", "CORLA", "QUANTIZE", "SORREL", "USERSET")


class NozzleAlign(enum.IntEnum):
    """How the rows of a raster sit on the print head's nozzles for per-nozzle calibration."""

    OFFSET = 0
    """The first row at ``nozzle_offset``."""
    CENTRE = 1
    """Centred on the head."""
    END = 2
    """Against the far end of the head, less ``nozzle_offset``."""


_ALIGN_NAMES = {"offset": NozzleAlign.OFFSET, "centre": NozzleAlign.CENTRE, "center": NozzleAlign.CENTRE,
                "end": NozzleAlign.END}


@dataclass(frozen=True)
class ScreenInfo:
    """What a screenset channel produces (TesseraQueryScreen)."""

    screen_type: str
    """The screen type's name: ``"VITRA"``, ``"HYBRA"``, ``"VARIAN"``, ``"QUANTIZE"``..."""
    max_drops: int
    """The highest drop level the channel writes; levels run from 0 (no drop) to ``max_drops``."""
    screen_type_number: int
    """The screen type's number (1 HYBRA, 2 VARIAN, 3 VITRA, 4 CORLA, 5 QUANTIZE, 6 SORREL, 7 USERSET)."""


def screenset_name(screenset: PathLike) -> bytes:
    """A screenset directory as the library takes it: the bytes of the path, no NUL inside."""
    name = os.fsencode(os.fspath(screenset))
    if b"\0" in name:
        raise ValueError("a screenset path cannot hold a NUL character")
    return name


def _align(value: Union[NozzleAlign, int, str]) -> int:
    if isinstance(value, str):
        try:
            return int(_ALIGN_NAMES[value.lower()])
        except KeyError:
            raise ValueError(f"nozzle_align is 'offset', 'centre' or 'end', not {value!r}") from None
    return int(NozzleAlign(value))


def _options(channel: int, origin: Tuple[int, int], screen_in_x_dim: bool, nozzle_align: Any,
             nozzle_offset: int, nozzles_in_x_dim: bool) -> tuple:
    # The record's field order: channel, originX, originY, screenInXDim, nozzleAlign, nozzleOffset,
    # nozzlesInXDim. `origin` is (row, column) like numpy's shape, so it is swapped here.
    row, column = origin
    for label, value in (("channel", channel), ("origin row", row), ("origin column", column)):
        if int(value) < 0:
            raise ValueError(f"{label} cannot be negative ({value})")
    return (int(channel), int(column), int(row), bool(screen_in_x_dim), _align(nozzle_align), int(nozzle_offset),
            bool(nozzles_in_x_dim))


def _where(screenset: PathLike, channel: int) -> str:
    return f"screenset {os.fsdecode(os.fspath(screenset))}, channel {channel}"


_open_lock = threading.Lock()


class Library:
    """The started library. One per process at a time; use it as a context manager::

        with tessera.Library("samples/startup.toml", max_threads=4) as lib:
            levels = lib.screened("samples/screensets/vitra4", image)

    ``settings`` names a start-up settings file (or None for every default). Start-up keys may also be
    given as keyword arguments, in Python spelling (``max_threads=4``, ``max_screensets``, ``debug``,
    ``debug_filename``, ``unencrypted_mlt``, ``unencrypted_calibrations``, ``max_cache_bytes``,
    ``real_time``, ``calibration_key_word``, ``threshold_key_word``, ``passphrase_suffix``,
    ``cipher_salt``, ``cipher_name``, ``digest_name``) or in the library's own (``maxThreads=4``);
    they are written, after the text of ``settings``, to a temporary settings file, so they win over
    the file's values. ``debug`` also takes a list of category words.

    Opening a second Library while one is open raises InvalidArgumentError. Every request method may
    be called from any number of threads at once (up to ``max_threads``, default 16): the library
    runs without the interpreter lock. Closing waits for the requests that are running.
    """

    def __init__(self, settings: Optional[PathLike] = None, **startup_keys: SettingValue):
        self._open = False
        path = None if settings is None else os.fsdecode(os.fspath(settings))
        with _open_lock, startup_file(path, startup_keys) as file:
            code = _native.startup(file)
            if code == InvalidArgumentError.code and _native.phase() != "stopped":
                raise InvalidArgumentError("a Library is already open in this process (or the QA runner is "
                                           "running); close it first", function="TesseraStartup")
            check(code, "TesseraStartup", None if path is None else f"settings {path}")
            self._open = True

    def close(self) -> None:
        """Shuts the library down after the running requests have returned; a second close does nothing."""
        if not self._open:
            return
        self._open = False
        check(_native.shutdown(), "TesseraShutdown")

    @property
    def closed(self) -> bool:
        """True once the library has been closed."""
        return not self._open

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_open", False):
            try:
                self.close()
            except Exception:
                pass

    def __repr__(self) -> str:
        return f"<tessera.Library {'closed' if self.closed else 'open'}>"

    def _check_open(self, function: str) -> None:
        if not self._open:
            raise InvalidArgumentError("this Library is closed", function=function)

    def screen(self, screenset: PathLike, array: Any, channel: int = 0, *, origin: Tuple[int, int] = (0, 0),
               screen_in_x_dim: bool = False, nozzle_align: Union[NozzleAlign, int, str] = NozzleAlign.OFFSET,
               nozzle_offset: int = 0, nozzles_in_x_dim: bool = False) -> Any:
        """Screens ``array`` in place and returns it (TesseraScreen).

        ``array`` is a writable 2-D uint8 or uint16 array (rows, columns) of contone values; afterwards
        it holds drop levels from 0 to the channel's ``max_drops``. Arrays whose rows are contiguous
        runs of pixels (C-contiguous, or rows further apart: a crop, a padded buffer) are screened where
        they lie; others (a channel view of interleaved pixels, reversed rows) are gathered into a
        packed copy and written back.

        ``screenset`` is the screenset's directory. ``origin`` is the (row, column) of the screen tile
        that the array's top-left pixel takes, for screening a piece of a larger page.
        ``screen_in_x_dim`` and ``nozzles_in_x_dim`` tell how the raster lies against the screen tile
        and the nozzle row; ``nozzle_align`` ('offset', 'centre' or 'end') and ``nozzle_offset`` place
        the rows on the head for per-nozzle calibration.

        Raises the TesseraError subclass of the library's result code (BadChannelError for a channel
        the screenset does not have, InvalidArgumentError for a raster above 1,000,000 pixels a side or
        a missing directory, ...), TypeError for another dtype or shape, ValueError for a read-only array.
        """
        self._check_open("TesseraScreen")
        options = _options(channel, origin, screen_in_x_dim, nozzle_align, nozzle_offset, nozzles_in_x_dim)
        check(_native.screen(screenset_name(screenset), array, options), "TesseraScreen", _where(screenset, channel))
        return array

    def screened(self, screenset: PathLike, array: Any, channel: int = 0, **options: Any) -> numpy.ndarray:
        """Like :meth:`screen`, on a C-contiguous copy: returns the drop levels as a new array and leaves
        ``array`` as it was. Takes the same keyword options."""
        self._check_open("TesseraScreen")
        levels = numpy.array(array, copy=True, order="C")
        return self.screen(screenset, levels, channel, **options)

    def scale_and_screen(self, screenset: PathLike, array: Any, shape: Optional[Tuple[int, int]] = None,
                         channel: int = 0, *, out: Optional[numpy.ndarray] = None, **options: Any) -> numpy.ndarray:
        """Scales ``array`` by nearest neighbour to ``shape`` (rows, columns), then screens the result
        (TesseraScaleAndScreen). Returns a new array of ``array``'s dtype, or writes into ``out`` (of
        that shape and dtype) and returns it. Takes the keyword options of :meth:`screen`."""
        self._check_open("TesseraScaleAndScreen")
        if out is None:
            if shape is None:
                raise TypeError("scale_and_screen needs a shape or an out array")
            out = numpy.empty(tuple(shape), dtype=numpy.asarray(array).dtype)
        elif shape is not None and tuple(shape) != tuple(out.shape):
            raise ValueError(f"shape {tuple(shape)} differs from out.shape {out.shape}")
        fields = _options(channel, **{**_DEFAULTS, **options})
        check(_native.scale_and_screen(screenset_name(screenset), array, out, fields), "TesseraScaleAndScreen",
              _where(screenset, channel))
        return out

    def query(self, screenset: PathLike, channel: int = 0) -> ScreenInfo:
        """What ``channel`` of ``screenset`` produces: its screen type and ``max_drops``
        (TesseraQueryScreen; loads the screenset if it is not loaded yet)."""
        self._check_open("TesseraQueryScreen")
        if channel < 0:
            raise ValueError(f"channel cannot be negative ({channel})")
        code, number, max_drops = _native.query(screenset_name(screenset), channel)
        check(code, "TesseraQueryScreen", _where(screenset, channel))
        name = SCREEN_TYPES[number] if 0 <= number < len(SCREEN_TYPES) else f"screen type {number}"
        return ScreenInfo(screen_type=name, max_drops=int(max_drops), screen_type_number=int(number))

    def page(self, screenset: PathLike, width: int, height: int, channel: int = 0, *,
             dtype: Any = numpy.uint8, **options: Any) -> Page:
        """Begins a page session (TesseraPageBegin): one channel of a page of ``height`` rows by
        ``width`` columns of ``dtype`` (uint8 or uint16), screened band by band with the keyword
        options of :meth:`screen`. Feed the bands to :meth:`Page.screen`, collect the last rows with
        :meth:`Page.end`. Raises the errors of a screening request (BadChannelError, UnsupportedError
        for a 16-bit page on VARIAN or HYBRA, ...) at once."""
        self._check_open("TesseraPageBegin")
        bits = {numpy.dtype(numpy.uint8): 8, numpy.dtype(numpy.uint16): 16}.get(numpy.dtype(dtype))
        if bits is None:
            raise TypeError(f"pages are uint8 or uint16, not {numpy.dtype(dtype)}")
        if min(width, height) < 0:
            raise ValueError(f"a page of {height} x {width} has a negative side")
        fields = _options(channel, **{**_DEFAULTS, **options})
        code, session = _native.page_begin(screenset_name(screenset), fields, int(width), int(height), bits)
        where = _where(screenset, channel)
        check(code, "TesseraPageBegin", where)
        return Page(session, int(width), int(height), numpy.dtype(dtype), where)

    count_drops = staticmethod(count_drops)


_DEFAULTS = dict(origin=(0, 0), screen_in_x_dim=False, nozzle_align=NozzleAlign.OFFSET, nozzle_offset=0,
                 nozzles_in_x_dim=False)

for _cls in (Library, ScreenInfo, NozzleAlign):
    _cls.__module__ = "tessera"
