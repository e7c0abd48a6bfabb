"""The functions that need no started library: test rasters, checksums, drop counts, the QA runner and
package installation."""

from __future__ import annotations

import os
import sys
from typing import Any, Tuple, Union

import numpy

from . import _native
from ._errors import InvalidArgumentError, check

PATTERNS = {"flat": 0, "checker": 1, "vramp": 2, "hramp": 3, "frame": 4, "noise": 5}


def test_raster(shape: Tuple[int, int], pattern: Union[str, int] = "hramp", value1: int = 0, value2: int = 0, *,
                dtype: Any = numpy.uint8, stride: Union[int, None] = None) -> numpy.ndarray:
    """One of the library's synthetic test rasters (tsCreateTestRaster) as a 2-D array.

    ``shape`` is (rows, columns); ``pattern`` one of ``"flat"`` (``value1`` everywhere), ``"checker"``
    (single-pixel checkerboard, ``value2`` at the top-left), ``"vramp"`` (dark at the top), ``"hramp"``
    (dark at the left), ``"frame"`` (``value1`` on the border, ``value2`` inside) and ``"noise"``, or
    its number 0 to 5. ``dtype`` is uint8 or uint16. ``stride`` (bytes from row to row, default the row's
    own size) pads the rows: the array then views every row inside the library's own block, without a
    copy. Raises InvalidArgumentError for a raster the library refuses (a side of 0 or above 1,000,000,
    a stride shorter than a row)."""
    bits = {numpy.dtype(numpy.uint8): 8, numpy.dtype(numpy.uint16): 16}.get(numpy.dtype(dtype))
    if bits is None:
        raise TypeError(f"test rasters are uint8 or uint16, not {numpy.dtype(dtype)}")
    number = PATTERNS.get(pattern) if isinstance(pattern, str) else int(pattern)
    if number is None:
        raise ValueError(f"pattern is one of {', '.join(PATTERNS)} or 0 to 5, not {pattern!r}")
    rows, columns = (int(n) for n in shape)
    if min(rows, columns) < 0:
        raise InvalidArgumentError(f"shape {tuple(shape)} has a negative side", function="tsCreateTestRaster")
    if stride is None:
        stride = columns * bits // 8
    if bits == 16 and stride % 2:
        # The library places 16-bit rows at even offsets; an array view cannot follow an odd stride.
        raise InvalidArgumentError(f"a 16-bit raster needs an even stride, not {stride}", function="tsCreateTestRaster")
    if not 0 <= number <= 5:
        raise InvalidArgumentError(f"pattern {pattern!r} is not 0 to 5", function="tsCreateTestRaster")
    array = _native.test_raster(columns, rows, int(stride), bits, number, int(value1) & 0xFFFF, int(value2) & 0xFFFF)
    if array is None:
        raise InvalidArgumentError(f"no {rows} x {columns} raster of stride {stride} at {bits} bits",
                                   function="tsCreateTestRaster")
    return array


def checksum(array: Any) -> int:
    """The library's raster checksum (tsChecksum): Adler-32 over each row's pixel bytes, padding and
    strides left out, so equal pixels give equal checksums however they lie in memory."""
    code, value = _native.checksum(array)
    check(code, "tsChecksum")
    return int(value)


def count_drops(array: Any) -> numpy.ndarray:
    """How often each value occurs in ``array`` (TesseraCountDrops): a uint64 array of 256 counts for
    uint8 pixels, 65536 for uint16, indexed by value. On screened levels, ``counts[:max_drops + 1]``
    are the drops of each size. Needs no started library."""
    code, counts = _native.count_drops(array)
    check(code, "TesseraCountDrops")
    return counts


def qa(script: Union[str, "os.PathLike[str]"]) -> bool:
    """Runs a QA script (tsQATest): True when it could be read and every test passed. Each test starts
    and shuts the library down itself, so no Library may be open meanwhile (InvalidArgumentError). The
    runner prints to the process's standard output; paths in the script are relative to the current
    directory."""
    sys.stdout.flush()
    result = _native.qa(os.fsencode(os.fspath(script)))
    if result is None:
        raise InvalidArgumentError("the QA runner starts the library itself: close the open Library first",
                                   function="tsQATest")
    return result


def install_package(screenset: Union[str, "os.PathLike[str]"], package: Union[str, "os.PathLike[str]"],
                    web: bool = False) -> None:
    """Installs a calibration package (a zip archive) into a screenset directory
    (TesseraInstallUcpPackage); ``web`` for a web (per-nozzle) calibration package, else a table
    calibration. Files it replaces are kept beside them with ".bak" appended. Raises the error of the
    library's result code (UnsupportedError for a missing path, InstallFailedError, ...)."""
    code = _native.install_package(os.fsencode(os.fspath(screenset)), os.fsencode(os.fspath(package)), bool(web))
    check(code, "TesseraInstallUcpPackage", f"package {os.fsdecode(os.fspath(package))}")
