"""The library's result codes as exceptions: one subclass of TesseraError for every code."""

from __future__ import annotations

from typing import Optional


class TesseraError(Exception):
    """A library call failed.

    Attributes:
        code: the library's result code (1 to 20).
        name: the code's name in the C header, for example ``"TesseraErrBadChannel"``.
        function: the C function that returned it, for example ``"TesseraScreen"`` (or None).
    """

    code: int = -1
    name: str = "TesseraError"
    meaning: str = "the library reported a failure"

    def __init__(self, message: Optional[str] = None, *, function: Optional[str] = None):
        self.function = function
        self.message = self.meaning if message is None else message
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{self.name} ({self.code}): {self.message}")

    def __reduce__(self):
        # Rebuilt from its parts, so that an error crossing processes keeps its text and code.
        return _rebuild, (type(self), self.message, self.function, self.code, self.name)


def _rebuild(cls, message, function, code, name):
    error = cls.__new__(cls)
    error.code, error.name = code, name
    TesseraError.__init__(error, message, function=function)
    return error


class NoMemoryError(TesseraError):
    """A memory allocation failed."""

    code, name, meaning = 1, "TesseraErrNoMemory", "a memory allocation failed"


class UnsupportedError(TesseraError):
    """The channel's screen type cannot screen this bit depth, or a package installation lacks a path."""

    code, name, meaning = (
        2,
        "TesseraErrUnsupported",
        "the screen type cannot screen a raster of this bit depth, or a path is missing",
    )


class NoSettingsFileError(TesseraError):
    """A settings file (the start-up file or a screenset's config.txt) is missing or empty."""

    code, name, meaning = 3, "TesseraErrNoSettingsFile", "a settings file is missing or empty"


class OpenFailedError(TesseraError):
    """A settings or calibration file could not be opened."""

    code, name, meaning = 4, "TesseraErrOpenFailed", "a file could not be opened"


class ReadFailedError(TesseraError):
    """A file yielded fewer bytes than its size, or a calibration image could not be read."""

    code, name, meaning = 5, "TesseraErrReadFailed", "a file or a calibration image could not be read whole"


class WriteFailedError(TesseraError):
    """A file could not be opened for writing (the merged config.txt of a package installation)."""

    code, name, meaning = 6, "TesseraErrWriteFailed", "a file could not be opened for writing"


class BadSettingError(TesseraError):
    """A settings line is malformed, or a value has the wrong kind or is too long."""

    code, name, meaning = (
        7,
        "TesseraErrBadSetting",
        "a settings line is malformed, or a value has the wrong kind, range or length",
    )


class InvalidArgumentError(TesseraError):
    """An argument is missing or unusable, or the library is not (or already) started."""

    code, name, meaning = (
        8,
        "TesseraErrInvalidArgument",
        "an argument is missing or unusable, or the library is not (or already) started",
    )


class UnknownKeyError(TesseraError):
    """A settings file holds a key that its reader does not know."""

    code, name, meaning = 9, "TesseraErrUnknownKey", "a settings file holds a key its reader does not know"


class CacheFullError(TesseraError):
    """Every screenset slot is held by a request, so the screenset cannot be loaded."""

    code, name, meaning = 10, "TesseraErrCacheFull", "every screenset slot is in use"


class RecordSizeError(TesseraError):
    """A record's size field is wrong."""

    code, name, meaning = 11, "TesseraErrRecordSize", "a record's size field is wrong"


class UnknownScreenTypeError(TesseraError):
    """The selected channel has no screen type that can be run."""

    code, name, meaning = 12, "TesseraErrUnknownScreenType", "the channel has no screen type that can run"


class NoDataFileError(TesseraError):
    """A threshold or drop-table file named by the screenset is missing or empty."""

    code, name, meaning = 13, "TesseraErrNoDataFile", "a threshold or drop-table file is missing or empty"


class BadThresholdFileError(TesseraError):
    """A threshold data file is malformed, or named for a screen type that takes none."""

    code, name, meaning = (
        14,
        "TesseraErrBadThresholdFile",
        "a threshold file is malformed, or named for a screen type that takes none",
    )


class NoCalibrationFileError(TesseraError):
    """A calibration file named by the screenset is missing or empty."""

    code, name, meaning = 15, "TesseraErrNoCalibrationFile", "a calibration file is missing or empty"


class BadCalibrationError(TesseraError):
    """A calibration file's content is malformed."""

    code, name, meaning = 16, "TesseraErrBadCalibration", "a calibration file's content is malformed"


class DecodeFailedError(TesseraError):
    """An encrypted data file could not be decoded (are the start-up file's cipher settings given?)."""

    code, name, meaning = 17, "TesseraErrDecodeFailed", "an encrypted data file could not be decoded"


class BadChannelError(TesseraError):
    """The channel is above the screenset's highest channel index."""

    code, name, meaning = 18, "TesseraErrBadChannel", "the channel is above the screenset's highest channel"


class NoThreadSlotError(TesseraError):
    """More threads are screening at once than the library has thread slots (maxThreads)."""

    code, name, meaning = (
        19,
        "TesseraErrNoThreadSlot",
        "more threads are screening at once than the library has thread slots",
    )


class InstallFailedError(TesseraError):
    """A calibration package could not be installed."""

    code, name, meaning = 20, "TesseraErrInstallFailed", "a calibration package could not be installed"


ERRORS: dict[int, type[TesseraError]] = {
    cls.code: cls
    for cls in (
        NoMemoryError,
        UnsupportedError,
        NoSettingsFileError,
        OpenFailedError,
        ReadFailedError,
        WriteFailedError,
        BadSettingError,
        InvalidArgumentError,
        UnknownKeyError,
        CacheFullError,
        RecordSizeError,
        UnknownScreenTypeError,
        NoDataFileError,
        BadThresholdFileError,
        NoCalibrationFileError,
        BadCalibrationError,
        DecodeFailedError,
        BadChannelError,
        NoThreadSlotError,
        InstallFailedError,
    )
}


def error_for(code: int, function: Optional[str] = None, detail: Optional[str] = None) -> TesseraError:
    """The exception for a non-zero result code: an instance of the code's own TesseraError subclass.

    A code the package does not know (from a newer library) gives a plain TesseraError carrying it.
    """
    cls = ERRORS.get(code)
    if cls is None:
        return _rebuild(TesseraError, detail or "a result code this package does not know", function, code,
                        f"result code {code}")
    message = cls.meaning if detail is None else f"{cls.meaning} ({detail})"
    return cls(message, function=function)


def check(code: int, function: str, detail: Optional[str] = None) -> None:
    """Raises the exception of `code` unless it is 0 (TesseraOk)."""
    if code != 0:
        raise error_for(code, function, detail)


for _cls in [TesseraError, *ERRORS.values()]:
    _cls.__module__ = "tessera"
