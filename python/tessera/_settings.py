"""Start-up keys given as keyword arguments, written as a settings file for TesseraStartup."""

from __future__ import annotations

import contextlib
import os
import tempfile
from typing import Iterator, Mapping, Optional, Union

from ._errors import BadSettingError

SettingValue = Union[bool, int, str, "os.PathLike[str]", list, tuple, set, frozenset]

# Python spellings of the start-up keys; any other keyword is written as given, so a key the library
# adds later works in its own spelling, and a misspelt one gets the library's UnknownKeyError.
STARTUP_KEYS = {
    "debug": "debug",
    "debug_filename": "debugFilename",
    "max_screensets": "maxScreensets",
    "max_threads": "maxThreads",
    "unencrypted_calibrations": "unencryptedCalibrations",
    "unencrypted_mlt": "unencryptedMLT",
    "max_cache_bytes": "maxCacheBytes",
    "real_time": "realTime",
    "calibration_key_word": "calibrationKeyWord",
    "threshold_key_word": "thresholdKeyWord",
    "passphrase_suffix": "passphraseSuffix",
    "cipher_salt": "cipherSalt",
    "cipher_name": "cipherName",
    "digest_name": "digestName",
}

# The settings syntax has no escapes: a string cannot hold both quote characters, and "#", brackets
# and line ends would change how the line is read.
_UNWRITABLE = set("#[]\r\n\0")


def setting_line(key: str, value: SettingValue) -> str:
    """One `key = value` line of the settings syntax; BadSettingError for a value it cannot hold."""
    name = STARTUP_KEYS.get(key, key)
    if isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, int):
        if not -(2**31) <= value < 2**31:
            raise BadSettingError(f"{key}={value} does not fit the settings file's 32-bit integers")
        text = str(value)
    else:
        if isinstance(value, (list, tuple, set, frozenset)):
            # The debug categories as a list of words: "calls memory".
            value = " ".join(str(word) for word in value)
        value = os.fspath(value) if isinstance(value, os.PathLike) else value
        if not isinstance(value, str):
            raise BadSettingError(f"{key} takes a bool, an int or a str, not {type(value).__name__}")
        if _UNWRITABLE & set(value) or ("'" in value and '"' in value):
            raise BadSettingError(f"{key}={value!r} cannot be written to a settings file")
        quote = '"' if "'" in value else "'"
        text = f"{quote}{value}{quote}"
    return f"{name} = {text}\n"


@contextlib.contextmanager
def startup_file(settings: Optional[str], keys: Mapping[str, SettingValue]) -> Iterator[Optional[str]]:
    """The path to hand to TesseraStartup: `settings` itself when there are no keys, else a temporary
    file holding the settings file's text followed by the keys (a key given twice takes its last
    value, so the keywords win). The temporary file is removed when the block ends."""
    if not keys:
        yield settings
        return
    text = b""
    if settings is not None:
        try:
            with open(settings, "rb") as file:
                text = file.read()
        except OSError:
            # The library reports a settings file it cannot read with its own code.
            yield settings
            return
        text += b"\n"
    text += "".join(setting_line(key, value) for key, value in keys.items()).encode()
    fd, path = tempfile.mkstemp(prefix="tessera-startup-", suffix=".toml")
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(text)
        yield path
    finally:
        os.unlink(path)
