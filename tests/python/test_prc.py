"""quorvel.prc: the phase-response curve in memory against the same runs'
files, its table and its refusals (the protocol against runs made by hand
and the command's files: tests/tools/test_prc.py)."""

import os

import numpy as np
import pytest

import quorvel
from quorvel import prc, rhythm
from workdirs import EXAMPLE


@pytest.fixture(scope="module")
def inputs():
    return quorvel.Inputs.from_dir(EXAMPLE)


@pytest.mark.timeout(120)
def test_curve_in_memory_is_the_curve_of_its_files(inputs, tmp_path):
    # Every run kept as a working directory: the peaks read back from the
    # files give the same rows, exactly; no directory without keep.
    kept = tmp_path / "kept"
    curve = prc.curve(inputs, step=6, keep=kept)
    assert [r[0] for r in curve.rows] == [0, 6, 12, 18]
    assert sorted(os.listdir(kept)) == ["free", "pulses", "settle"]
    free = rhythm.read_run(kept / "free", "clock")
    peaks = prc._peaks(free.times, free.data[:, 0], curve.marker, "free")
    assert curve.ct0 == peaks[0]
    assert curve.tau == (peaks[-1] - peaks[0]) / (len(peaks) - 1)
    assert free.times[-1] == pytest.approx(curve.tmax)
    for k, (ct, start, shift, peak, reference) in enumerate(curve.rows, 1):
        where = kept / "pulses" / f"pulse-{k:03d}"
        run = rhythm.read_run(where, "clock")
        pulsed = prc._peaks(run.times, run.data[:, 0], curve.marker, where)
        assert peak in pulsed
        assert start == pytest.approx(curve.ct0 + ct * curve.tau / 24, abs=1e-12)
    # the same curve again without files; its text is prc.tsv's
    again = prc.curve(inputs, step=6)
    assert again.rows == curve.rows
    text = again.text("somewhere").splitlines()
    assert text[0] == "# phase-response curve of somewhere (model clock)"
    assert text[3] == "ct\tstart\tshift\tpeak\tfree"
    assert len(text) == 4 + len(again.rows)
    assert again.table().shape == (4, len(prc.COLUMNS))


@pytest.mark.timeout(120)
def test_curve_has_advances_and_delays_and_a_zero_pulse_none(inputs):
    curve = prc.curve(inputs, step=2, threads=2)
    shifts = curve.table()[:, 2]
    assert np.all((shifts > -12) & (shifts <= 12))
    assert shifts[1:4].min() > 0.3 and shifts.max() > 3
    assert shifts[9:].max() < -0.5 and shifts.min() < -3
    assert curve.tau == pytest.approx(21.93, abs=0.05)
    zero = prc.curve(inputs, light=0, step=8)
    assert np.abs(zero.table()[:, 2]).max() < 1e-3


@pytest.mark.timeout(60)
@pytest.mark.parametrize("changes, expected", [
    (dict(step=1e-9), "--step 1e-09: 2.4e+10 pulses, more than 2400; give --step 0.01 or more"),
    (dict(pulse=25), "--pulse 25: expected a number above 0 and at most 24"),
    (dict(settle=0), "--settle 0: expected a number above 0 and at most 1000"),
    (dict(after=1.5), "--after 1.5: expected a whole number of at least 1 and at most 100"),
    (dict(marker=25), "marker code 25 (y11) does not oscillate in constant darkness"),
    (dict(marker=99), "marker code 99 (code99) does not oscillate"),
])
def test_refusals_are_run_errors_of_one_line(inputs, changes, expected):
    with pytest.raises(quorvel.RunError) as caught:
        prc.curve(inputs, **changes)
    assert str(caught.value).startswith(expected), str(caught.value)
    assert len(str(caught.value).splitlines()) == 1


@pytest.mark.timeout(60)
def test_a_cycle_search_is_refused(inputs):
    search = inputs.copy(settings=dict(inputs.settings, solver="bvp4c"))
    with pytest.raises(quorvel.RunError, match="needs an initial-value method"):
        prc.curve(search)


@pytest.mark.timeout(30)
def test_state_codes_from_the_model():
    assert prc.STATE_CODES == [*range(1, 11), 25, 29]
    assert len(prc.STATE_CODES) == quorvel.STATE_COUNT


@pytest.mark.timeout(30)
@pytest.mark.parametrize("text, expected", [("3", 3), ("1024", 1024), ("100%", None),
                                            ("1%", 1)])
def test_threads_as_a_count_or_a_share_of_the_cores(text, expected):
    cores = len(os.sched_getaffinity(0))
    assert prc.threads_of(text) == (cores if expected is None else expected)


@pytest.mark.timeout(30)
@pytest.mark.parametrize("text", ["0", "1025", "x", "0%", "101%", "1.5"])
def test_threads_beyond_their_bounds_are_refused(text):
    with pytest.raises(quorvel.RunError, match=r"^-j "):
        prc.threads_of(text)


def printed_and_read(values):
    """values written with "%f" and read back, as the result files hold them."""
    return np.array(" ".join(f"{v:f}" for v in values).split(), dtype=float)


@pytest.mark.timeout(60)
def test_values_as_the_files_hold_them_without_the_text():
    # as_files rounds in numbers exactly as the text does: every magnitude,
    # ties at the seventh decimal (j/128), the neighbours of halves of 1e-6,
    # signed zeros, the values past the fast path, NaN and the infinities
    rng = np.random.default_rng(11)
    halves = (rng.integers(-10**9, 10**9, 20000) + 0.5) / 1e6
    cases = {
        "every magnitude": rng.normal(size=50000) * 10.0 ** rng.integers(-9, 10, 50000),
        "ties": rng.integers(-10**6, 10**6, 20000) / 128.0,
        "halves": halves,
        "above halves": np.nextafter(halves, np.inf),
        "below halves": np.nextafter(halves, -np.inf),
        "wide": rng.uniform(-2.0**32, 2.0**32, 20000),
        "corners": np.array([0.0, -0.0, -1e-9, 1e-9, 5e-7, -5e-7, 0.0078125, -0.0078125,
                             2.0**31, -2.0**31, np.nextafter(2.0**31, 0), 1e300, -1e-300,
                             5e-324, np.nan, np.inf, -np.inf]),
    }
    for name, values in cases.items():
        got, expected = prc.as_files(values), printed_and_read(values)
        same = ((got == expected) | (np.isnan(got) & np.isnan(expected))) & \
            (np.signbit(got) == np.signbit(expected))
        assert same.all(), (name, values[~same][:3], got[~same][:3], expected[~same][:3])
    assert prc.as_files(np.ones((3, 4))).shape == (3, 4)
