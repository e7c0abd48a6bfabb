"""The README's Python example runs and writes a sound tone curve."""

import os
import subprocess
import sys

import numpy

from conftest import SOURCE


def test_ramp_example_writes_levels_and_a_tone_curve_from_paper_to_solid(tmp_path):
    script = SOURCE / "examples" / "python" / "ramp_tone_curve.py"
    run = subprocess.run([sys.executable, str(script), "--out", str(tmp_path)], capture_output=True, text=True,
                         env=os.environ, check=True)
    assert "VITRA, drop levels 0 to 3" in run.stdout

    levels = numpy.load(tmp_path / "ramp_levels.npy")
    assert levels.shape == (366, 256 * 64) and levels.max() == 3
    curve = numpy.loadtxt(tmp_path / "tone_curve.csv", delimiter=",", skiprows=1)
    inputs, mean, shares = curve[:, 0], curve[:, 1], curve[:, 2:]
    assert numpy.array_equal(inputs, numpy.arange(256))
    assert (mean[0], mean[-1]) == (0.0, 1.0)
    assert numpy.all(numpy.diff(mean) >= 0)
    assert numpy.allclose(shares.sum(axis=1), 1.0)
    for picture in ("ramp_levels.png", "tone_curve.png"):
        assert (tmp_path / picture).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
