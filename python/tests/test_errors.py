"""Result codes as exceptions, start-up from files and keywords, and the one-Library rule."""

import pickle
import re
import zipfile

import numpy
import pytest

import tessera
from conftest import SAMPLES, SOURCE, STARTUP, VITRA4, pixels


def header_codes():
    """(code, name) of every result code in the public header."""
    header = (SOURCE / "src" / "frame" / "tessera.h").read_text()
    body = re.search(r"typedef enum TesseraResult \{(.*?)\}", header, re.S).group(1)
    return [(int(value), name) for name, value in re.findall(r"(TesseraErr\w+) = (\d+)", body)]


def test_every_result_code_of_the_header_has_its_own_exception():
    codes = header_codes()
    assert {code for code, _ in codes} == set(tessera.ERRORS)
    for code, name in codes:
        cls = tessera.ERRORS[code]
        # BadChannel -> BadChannelError, exported under that name.
        assert cls.__name__ == name.removeprefix("TesseraErr") + "Error"
        assert getattr(tessera, cls.__name__) is cls
        error = tessera.error_for(code, "TesseraScreen", "some detail")
        assert type(error) is cls and isinstance(error, tessera.TesseraError)
        assert (error.code, error.name, error.function) == (code, name, "TesseraScreen")
        assert name in str(error) and "some detail" in str(error)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), str(copy), copy.code) == (cls, str(error), code)


def test_a_code_the_package_does_not_know_still_raises_with_it():
    error = tessera.error_for(99, "TesseraScreen")
    assert type(error) is tessera.TesseraError and error.code == 99


def write_zip(path, files):
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in files.items():
            archive.writestr(name, text)
    return path


def missing_bin(scratch):
    screenset = scratch("varian4")
    (screenset / "window64.bin").unlink()
    return screenset


# What each real failure raises: (start-up keywords or None for no Library, the call, the exception).
FAILURES = {
    "channel_beyond_screenset": ({}, lambda lib, tmp, scratch: lib.screen(VITRA4, pixels((8, 8)), 2),
                                 tessera.BadChannelError),
    "missing_screenset": ({}, lambda lib, tmp, scratch: lib.screen(tmp / "none", pixels((8, 8))),
                          tessera.InvalidArgumentError),
    "depth_the_engine_refuses": ({}, lambda lib, tmp, scratch: lib.screen(
        SAMPLES / "screensets" / "varian4", pixels((8, 8), numpy.uint16)), tessera.UnsupportedError),
    "missing_data_file": ({}, lambda lib, tmp, scratch: lib.screen(missing_bin(scratch), pixels((8, 8))),
                          tessera.NoDataFileError),
    "encrypted_file_without_its_keys": ({"settings": None}, lambda lib, tmp, scratch: lib.screen(
        SAMPLES / "screensets" / "vitra4_cell", pixels((8, 8))), tessera.DecodeFailedError),
    "no_screenset_slots": ({"max_screensets": 0}, lambda lib, tmp, scratch: lib.query(VITRA4),
                           tessera.CacheFullError),
    "no_thread_slots": ({"max_threads": 0}, lambda lib, tmp, scratch: lib.screen(VITRA4, pixels((8, 8))),
                        tessera.NoThreadSlotError),
    "missing_settings_file": (None, lambda lib, tmp, scratch: tessera.Library(tmp / "none.toml"),
                              tessera.NoSettingsFileError),
    "unknown_start_up_key": (None, lambda lib, tmp, scratch: tessera.Library(max_thread=4),
                             tessera.UnknownKeyError),
    "start_up_value_of_another_kind": (None, lambda lib, tmp, scratch: tessera.Library(max_threads="four"),
                                       tessera.BadSettingError),
    "value_the_settings_syntax_cannot_hold": (None, lambda lib, tmp, scratch: tessera.Library(
        debug_filename="trace#1.txt"), tessera.BadSettingError),
    "package_that_is_no_zip": (None, lambda lib, tmp, scratch: tessera.install_package(
        scratch("quantize"), STARTUP),
        tessera.InstallFailedError),
    "package_of_the_other_kind": (None, lambda lib, tmp, scratch: tessera.install_package(
        scratch("quantize"), write_zip(tmp / "p.zip", {"config.txt": 'calibrationMethod = "Web"\n'})),
        tessera.BadSettingError),
    "missing_package": (None, lambda lib, tmp, scratch: tessera.install_package(scratch("quantize"),
                                                                             tmp / "none.zip"),
                        tessera.InstallFailedError),
    "raster_the_generator_refuses": (None, lambda lib, tmp, scratch: tessera.test_raster((0, 5)),
                                     tessera.InvalidArgumentError),
    "second_library": ({}, lambda lib, tmp, scratch: tessera.Library(), tessera.InvalidArgumentError),
    "closed_library": ({}, lambda lib, tmp, scratch: (lib.close(), lib.screen(VITRA4, pixels((8, 8)))),
                       tessera.InvalidArgumentError),
    "qa_while_open": ({}, lambda lib, tmp, scratch: tessera.qa(tmp / "none.qa"), tessera.InvalidArgumentError),
}


@pytest.mark.parametrize("keys, call, expected", FAILURES.values(), ids=FAILURES.keys())
def test_each_failure_raises_the_exception_of_its_code(tmp_path, scratch_screenset, keys, call, expected):
    if keys is None:
        with pytest.raises(expected) as error:
            call(None, tmp_path, scratch_screenset)
    else:
        keys = dict(keys)
        settings = keys.pop("settings", STARTUP)
        with tessera.Library(settings, **keys) as lib, pytest.raises(expected) as error:
            call(lib, tmp_path, scratch_screenset)
    assert error.value.code == expected.code


def test_a_failed_start_up_leaves_the_process_free_to_start_again(tmp_path):
    for _ in range(2):
        with pytest.raises(tessera.NoSettingsFileError):
            tessera.Library(tmp_path / "none.toml")
    with tessera.Library() as lib:
        assert lib.query(VITRA4).max_drops == 3
    assert lib.closed
    lib.close()  # a second close does nothing


def test_keywords_are_added_to_the_settings_file_and_win(tmp_path):
    encrypted = SAMPLES / "screensets" / "vitra4_cell"
    trace = tmp_path / "trace.txt"
    # The file's cipher keys still decode the encrypted sample; the keywords add tracing.
    with tessera.Library(STARTUP, debug=["calls"], debug_filename=trace) as lib:
        lib.screen(encrypted, pixels((8, 8)))
    assert "TesseraScreen called" in trace.read_text()
    # The file says the cell file is encrypted; the keyword, taking its last value, says it is not.
    with tessera.Library(STARTUP, unencrypted_mlt=True) as lib, pytest.raises(tessera.BadThresholdFileError):
        lib.screen(encrypted, pixels((8, 8)))
    # The library's own spelling of a key is taken as it is.
    with tessera.Library(STARTUP, maxThreads=0) as lib, pytest.raises(tessera.NoThreadSlotError):
        lib.screen(VITRA4, pixels((8, 8)))
