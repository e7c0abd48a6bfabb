"""Test rasters, checksums, drop counts, the QA runner and package installation from Python."""

import zipfile
import zlib

import numpy
import pytest

import tessera
from conftest import SAMPLES, STARTUP, VITRA4, pixels


# (shape, pattern, value1, value2, dtype) and the pixels the library's generator writes.
RASTERS = [
    ((1, 6), "noise", 0, 0, numpy.uint8, [[228, 183, 82, 163, 50, 131]]),
    ((1, 6), "noise", 0, 0, numpy.uint16, [[3649, 60277, 62758, 2616, 25382, 34866]]),
    ((2, 3), "checker", 10, 20, numpy.uint8, [[20, 10, 20], [10, 20, 10]]),
    ((4, 2), "vramp", 0, 0, numpy.uint8, [[0, 0], [64, 64], [128, 128], [192, 192]]),
    ((1, 2), 3, 0, 0, numpy.uint16, [[0, 32768]]),
    ((3, 3), "frame", 7, 9, numpy.uint8, [[7, 7, 7], [7, 9, 7], [7, 7, 7]]),
    ((2, 2), "flat", 0x1234, 0, numpy.uint8, [[0x34, 0x34], [0x34, 0x34]]),
]


@pytest.mark.parametrize("shape, pattern, value1, value2, dtype, expected", RASTERS)
def test_test_rasters_hold_the_generators_pixels(shape, pattern, value1, value2, dtype, expected):
    raster = tessera.test_raster(shape, pattern, value1, value2, dtype=dtype)
    assert raster.dtype == dtype and raster.shape == shape
    assert raster.tolist() == expected


def test_a_padded_test_raster_is_a_view_of_the_librarys_block():
    raster = tessera.test_raster((5, 7), "noise", dtype=numpy.uint16, stride=20)
    assert raster.strides == (20, 2)
    assert not raster.flags.owndata and raster.base is not None
    assert numpy.array_equal(raster, tessera.test_raster((5, 7), "noise", dtype=numpy.uint16))
    with pytest.raises(tessera.InvalidArgumentError):
        tessera.test_raster((5, 7), dtype=numpy.uint16, stride=15)  # odd: no array view can follow it


@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16])
def test_checksum_is_adler32_of_the_pixels_however_they_lie(dtype):
    image = pixels((9, 13), dtype)
    expected = zlib.adler32(image.tobytes())
    interleaved = numpy.stack([image, image + 1], axis=-1)
    padded = numpy.zeros((9, 20), dtype)
    padded[:, 2:15] = image
    for layout in (image, interleaved[:, :, 0], padded[:, 2:15], numpy.asfortranarray(image)):
        assert tessera.checksum(layout) == expected
    assert tessera.checksum(image[:0]) == 1


@pytest.mark.parametrize("dtype, bins", [(numpy.uint8, 256), (numpy.uint16, 65536)])
def test_count_drops_is_the_histogram_of_the_values(lib, dtype, bins):
    levels = lib.screened(VITRA4, pixels((40, 50)), 0).astype(dtype)[:, ::3]
    counts = tessera.count_drops(levels)
    assert counts.dtype == numpy.uint64 and counts.shape == (bins,)
    assert numpy.array_equal(counts, numpy.bincount(levels.ravel(), minlength=bins))
    assert lib.count_drops is tessera.count_drops


def test_qa_runs_a_script_against_the_package_s_own_checksum(lib, tmp_path):
    # The checksum of a QA line's raster, screened through the package, is what the runner expects.
    raster = tessera.test_raster((16, 24), "noise")
    good = tessera.checksum(lib.screen(VITRA4, raster))
    lib.close()
    fields = f"{VITRA4},24,16,5,8,0,0,0,0"
    for expected, passes in ((f"0x{good:08x}", True), (f"0x{good ^ 1:08x}", False), ("18:TesseraScreen", False)):
        script = tmp_path / "run.qa"
        script.write_text(f"verbose = 0\nstartup = {STARTUP}\n{expected},{fields}\n")
        assert tessera.qa(script) is passes
    assert tessera.qa(tmp_path / "missing.qa") is False


def test_install_package_merges_settings_and_copies_files(scratch_screenset, tmp_path):
    target = scratch_screenset("grey_to_cmyk")
    black = (target / "black.txt").read_text()
    package = tmp_path / "cyan_as_black.zip"
    with zipfile.ZipFile(package, "w") as archive:
        archive.writestr("config.txt", 'calibrationMethod = "Table"\n[0]\nlinData = "cyan2.txt"\n')
        archive.writestr("cyan2.txt", black)
    # The same change made by hand: channel 0 reads the black table.
    by_hand = tmp_path / "by_hand"
    by_hand.mkdir()
    for path in target.iterdir():
        (by_hand / path.name).write_bytes(path.read_bytes())
    (by_hand / "cyan.txt").write_text(black)

    tessera.install_package(target, package)
    assert (target / "cyan2.txt").read_text() == black
    assert (target / "config.txt.bak").exists()
    with tessera.Library() as lib:
        image = pixels((30, 40))
        assert numpy.array_equal(lib.screened(target, image, 0), lib.screened(by_hand, image, 0))
        original = SAMPLES / "screensets" / "grey_to_cmyk"
        assert not numpy.array_equal(lib.screened(target, image, 0), lib.screened(original, image, 0))
