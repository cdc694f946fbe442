"""quorvel.rhythm: period, phase and entrainment on signals whose answer is
known in closed form; then on the example's runs (12:12, constant darkness, a
T-cycle that does not entrain) against finely resolved runs of the same model,
in memory and in a run directory; the command tools/rhythm."""

import math
import random
import shutil
import subprocess
import sys

import numpy as np
import pytest
from scipy.optimize import brentq
from scipy.signal import find_peaks

import quorvel
from quorvel import rhythm
from workdirs import EXAMPLE, ROOT

RHYTHM = ROOT / "tools" / "rhythm"


def irregular_times(end, seed, low=0.1, high=1.0, switches=None):
    """Row times like a solver's: steps drawn between low and high hours, and
    rows on both sides of every light switch close together."""
    rng = random.Random(seed)
    times = [0.0]
    while times[-1] < end:
        times.append(min(end, times[-1] + rng.uniform(low, high)))
    if switches is not None:
        times = np.concatenate([times, switches - 1e-5, switches + 1e-5])
        times = np.unique(times[(times >= 0) & (times <= end)])
    return np.array(times)


def light_schedule(times, period, light_hours):
    return np.where(np.mod(times, period) < light_hours, 1.0, 0.0)


def exact_peaks(f, df, start, end):
    """Maxima of f in [start, end], each to machine precision (roots of df)."""
    grid = np.linspace(start, end, int((end - start) * 50) + 1)
    d = df(grid)
    peaks = []
    for a, b, da, db in zip(grid[:-1], grid[1:], d[:-1], d[1:]):
        if da > 0 >= db:
            peaks.append(brentq(df, a, b, xtol=1e-12))
    return np.array(peaks)


def analyse(times, values, light=None, days=5, schedule=None):
    run = rhythm.Run(times, np.asarray(values)[:, None], light, [1], schedule)
    return rhythm.analyse(run, days)[0]


def assert_same_lines(got, expected):
    """Two texts line by line: the count, then the first line that differs."""
    got, expected = got.splitlines(), expected.splitlines()
    for k, (g, e) in enumerate(zip(got, expected)):
        assert g == e, f"line {k + 1} differs:\n  got      {g!r}\n  expected {e!r}"
    assert len(got) == len(expected), f"{len(got)} lines, expected {len(expected)}"


# ---------------------------------------------------------------- closed forms
# Signals sampled irregularly, like solver rows, with known peaks.

@pytest.mark.timeout(60)
@pytest.mark.parametrize("period, light_period, entrained", [
    (24.0, 24.0, "yes"), (21.9, 24.0, "no"), (24.0, 18.0, "no"), (17.3, None, ""),
    (24.3, 24.0, "no")])
def test_sums_of_sines(period, light_period, entrained):
    w = 2 * math.pi / period

    def f(t):
        return 2 + np.sin(w * t + 0.4) + 0.3 * np.sin(2 * w * t + 1.9)

    def df(t):
        return w * np.cos(w * t + 0.4) + 0.6 * w * np.cos(2 * w * t + 1.9)

    switches = None if light_period is None else np.arange(0, 241, light_period / 2)
    times = irregular_times(240, seed=int(period * 10), switches=switches)
    light = None if light_period is None else light_schedule(times, light_period, 12)
    got = analyse(times, f(times), light)
    peaks = exact_peaks(f, df, 120, 240)
    # a peak in the last row's step cannot be seen
    assert got["peaks"] in (len(peaks), len(peaks[peaks < 239]))
    peaks = peaks[:got["peaks"]]
    assert got["period"] == pytest.approx(period, abs=2e-3)
    assert got["peak"] == pytest.approx(peaks[-1], abs=5e-3)
    assert got["entrained"] == entrained
    # the amplitude of the sum: half its peak-to-trough range
    dense = f(np.linspace(0, period, 20001))
    assert got["amplitude"] == pytest.approx((dense.max() - dense.min()) / 2, abs=1e-3)
    if light_period is None:
        assert got["phase"] is None
    else:
        # hours since the last lights-on, at k T, taken next to the first
        # (the schedule repeats) before averaging
        zt = np.mod(peaks, light_period)
        zt = zt[0] + np.mod(zt - zt[0] + light_period / 2, light_period) - light_period / 2
        assert got["phase"] == pytest.approx(np.mod(zt.mean(), light_period), abs=2e-3)


@pytest.mark.timeout(60)
def test_peak_time_converges_at_third_order():
    # The worst peak-time error over rows offset from the peak in every way,
    # as the spacing halves: the cubic's error falls eightfold.
    w = 2 * math.pi / 24

    def f(t):
        return 1 + np.cos(w * (t - 7.25)) + 0.2 * np.sin(2 * w * t)

    def df(t):
        return -w * np.sin(w * (t - 7.25)) + 0.4 * w * np.cos(2 * w * t)

    peak = exact_peaks(f, df, 0, 24)[0]
    errors = []
    for h in (1.0, 0.5, 0.25, 0.125):
        worst = 0.0
        for offset in np.linspace(0.05, 0.95, 10):
            times = np.arange(0, 48, h) + offset * h
            values = f(times)
            near = np.nonzero(np.abs(times - peak) < 2 * h)[0]
            i = int(near[np.argmax(values[near])])
            worst = max(worst, abs(rhythm.vertex(times, values, i)[0] - peak))
        errors.append(worst)
    orders = np.log2(np.array(errors[:-1]) / np.array(errors[1:]))
    assert np.all(orders > 2.7), (errors, orders)
    assert errors[0] < 0.02


@pytest.mark.timeout(60)
def test_lights_on_between_distant_rows():
    # Without the schedule a switch lies somewhere between the last dark and
    # the first light row, and lights-on is taken in the middle of what all
    # the brackets allow: rows 1 h apart, each 0.3 h after a switch, put it
    # 0.2 h early (test_switch_times_of_the_schedule: exact with the schedule).
    times = np.arange(0, 240.5, 1.0) + 0.3
    got = analyse(times, 1 + np.cos(2 * math.pi * (times - 7.25) / 24),
                  light_schedule(times, 24, 12))
    assert got["phase"] == pytest.approx(7.25 + 0.2, abs=0.01)
    assert got["period"] == pytest.approx(24, abs=1e-3)
    assert got["entrained"] == "yes"


@pytest.mark.timeout(60)
@pytest.mark.parametrize("offset", [-0.004, 0.0, 0.004])
def test_peaks_at_lights_on(offset):
    # Peaks a hair before or after lights-on: the phase is taken about the
    # cycle, near 0 (or T), not the 12 h mean of 23.99 and 0.01.
    switches = np.arange(0, 241, 12.0)
    times = irregular_times(240, seed=13, switches=switches)
    values = 1 + np.cos(2 * math.pi * (times - offset) / 24)
    got = analyse(times, values, light_schedule(times, 24, 12))
    assert np.mod(got["phase"] + 12, 24) - 12 == pytest.approx(offset, abs=0.01)
    assert got["entrained"] == "yes"


@pytest.mark.timeout(60)
def test_second_peak_above_the_mean_is_no_cycle():
    # A bump 6 h after each peak, the dip between them above the mean: one
    # excursion above the mean a day, so the period stays 24 h.
    times = irregular_times(250, seed=11)
    phase = np.mod(times, 24)
    values = 2 + np.cos(2 * math.pi * times / 24) + 0.9 * np.exp(-(phase - 6) ** 2 / 0.5)
    got = analyse(times, values)
    assert got["peaks"] == 5
    assert got["period"] == pytest.approx(24, abs=2e-3)
    assert np.mod(got["peak"] + 12, 24) - 12 == pytest.approx(0, abs=5e-3)


@pytest.mark.timeout(60)
def test_damped_oscillation():
    # peaks of exp(-t/tau) cos(w t) come exactly 2 pi / w apart
    times = irregular_times(205, seed=3)
    w = 2 * math.pi / 20

    def f(t):
        return 1 + np.exp(-t / 100) * np.cos(w * t)

    def df(t):
        return -np.exp(-t / 100) * (np.cos(w * t) / 100 + w * np.sin(w * t))

    got = analyse(times, f(times))
    peaks = exact_peaks(f, df, 85, 205)
    assert got["peaks"] == len(peaks)
    assert got["peak"] == pytest.approx(peaks[-1], abs=2e-3)
    assert got["period"] == pytest.approx(20, abs=2e-3)
    assert got["entrained"] == ""
    # damped away by the window: no rhythm left
    got = analyse(times, 1 + np.exp(-times / 5) * np.cos(2 * math.pi * times / 20))
    assert got["entrained"] == "arrhythmic"
    assert got["period"] is None


@pytest.mark.timeout(60)
@pytest.mark.parametrize("value", [0.5, 0.0], ids=["constant", "zero"])
def test_constant_columns_are_arrhythmic(value):
    times = irregular_times(240, seed=5)
    got = analyse(times, np.full(len(times), value), light_schedule(times, 24, 12))
    assert got["entrained"] == "arrhythmic"
    assert got["period"] is None
    assert got["phase"] is None
    assert got["amplitude"] == 0
    assert got["mean"] == value


_W = 2 * math.pi / 24


@pytest.mark.timeout(60)
@pytest.mark.parametrize("end, f, days, expected", [
    (48, lambda t: 1 + np.cos(_W * (t - 17)), 5, "too short (2 peaks)"),
    (24, lambda t: 1 + np.cos(_W * (t - 16)), 5, "too short (1 peak)"),
    (240, lambda t: 1 + np.cos(_W * (t - 17)), 2, "too short (2 peaks)"),
    (240, lambda t: 1 + np.sin(t), 0.4, "too short (1 peak)"),
    # damped by a factor of 5 a cycle: a single peak stands out in a window
    # of five cycles, the one before it a cycle earlier
    (240, lambda t: np.exp(-(t - 100) / 15) * np.cos(_W * t), 5, "arrhythmic"),
], ids=["a run of two days", "one cycle", "a window of two days", "1.5 cycles in the window",
        "damped"])
def test_too_short_or_arrhythmic(end, f, days, expected):
    # Fewer than three peaks: "too short" where the window cannot hold three
    # cycles of the column's rhythm, "arrhythmic" where it can.
    times = irregular_times(end, seed=17)
    got = analyse(times, f(times), light_schedule(times, 24, 12), days)
    assert got["entrained"] == expected
    assert got["period"] is None
    assert got["phase"] is None


def _two_humps(t):
    p = np.mod(t, 24)
    return sum(h * np.exp(-((p - c + 24 * k) / 3.8) ** 2)
               for c, h in ((6, 1.0), (14, 0.8)) for k in (-1, 0, 1))


def _dense_over_the_humps():
    rng = random.Random(1)
    uneven = [0.0]
    while uneven[-1] < 240:
        step = 0.05 if _two_humps(uneven[-1]) > 0.5 else rng.uniform(0.5, 1.0)
        uneven.append(min(240, uneven[-1] + step))
    return np.array(uneven)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("times", [np.arange(0, 240.001, 0.25), _dense_over_the_humps()],
                         ids=["even", "dense over the humps"])
def test_readout_does_not_depend_on_the_row_spacing(times):
    # Two humps a day whose dip (0.594) stays above the time mean (0.505):
    # one excursion a day. Rows 0.05 h apart over the humps and up to 1 h
    # elsewhere put the mean of the rows at 0.733, above the dip.
    fine = np.linspace(0, 24, 240001)
    time_mean = np.trapz(_two_humps(fine), fine) / 24
    got = analyse(times, _two_humps(times))
    assert got["mean"] == pytest.approx(time_mean, abs=2e-3)
    assert got["peaks"] == 5
    assert got["period"] == pytest.approx(24, abs=1e-3)


@pytest.mark.timeout(60)
def test_small_hump_is_no_peak():
    # A hump of 5 % of the range at the trough, the dip beside it below the
    # mean: not a peak (it would be one at a prominence of 1 %).
    times = np.arange(0, 240.001, 0.25)
    phase = np.mod(times, 24)
    values = 1 + np.cos(2 * math.pi * times / 24) + 0.1 * np.exp(-((phase - 12) / 0.8) ** 2)
    got = analyse(times, values)
    assert got["peaks"] == 4
    assert got["period"] == pytest.approx(24, abs=1e-3)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("given, delta", [(False, 0.015), (True, 1e-4)],
                         ids=["rows", "schedule"])
def test_lights_on_from_the_schedule_or_every_switchs_rows(given, delta):
    # Rows that straddle each switch by up to 0.03 h (as at loose
    # tolerances): the lights-on times halfway between the rows jitter by up
    # to 0.03 h. The verdict does not depend on it, and the phase is right
    # within the rows' brackets (exact from the schedule itself).
    rng = random.Random(7)
    switches = np.arange(0, 241, 12.0)
    times = np.unique(np.concatenate(
        [np.arange(0.1, 240.001, 0.25), switches - [rng.uniform(0, 0.03) for _ in switches],
         switches + [rng.uniform(0, 0.03) for _ in switches]]))
    times = times[(times >= 0) & (times <= 240)]
    values = 1 + np.cos(2 * math.pi * (times - 7.25) / 24)
    schedule = (switches, np.mod(np.arange(len(switches)) + 1, 2).astype(float))
    got = analyse(times, values, light_schedule(times, 24, 12),
                  schedule=schedule if given else None)
    assert got["entrained"] == "yes"
    assert got["phase"] == pytest.approx(7.25, abs=delta)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("levels, lights_on", [((1, 1, 0.1, 0.1), 0), ((1, 1, 0.5, 0.1), 0),
                                               ((0, 0.3, 1, 0.3), 6)])
@pytest.mark.parametrize("given", [False, True], ids=["rows", "schedule"])
def test_lights_on_is_a_rise_from_the_lowest_level(levels, lights_on, given):
    # Light and dim light, or three levels with dim light in the evening:
    # lights-on is where the light leaves its lowest level.
    switches = np.arange(0, 241, 6.0)
    times = irregular_times(240, seed=19, switches=switches)
    values = 1 + np.cos(2 * math.pi * (times - 16) / 24)
    light = np.array(levels)[(np.mod(times, 24) // 6).astype(int)]
    schedule = (switches, np.array(levels)[np.mod(np.arange(len(switches)), 4)])
    got = analyse(times, values, light, schedule=schedule if given else None)
    assert got["entrained"] == "yes"
    assert got["phase"] == pytest.approx(np.mod(16 - lights_on, 24), abs=2e-3)


# ---------------------------------------------------------------- the model's names

@pytest.mark.timeout(30)
def test_names_come_from_the_model():
    # every output code the model describes has a short name; the states are
    # y1..y12 in the order of their codes
    assert set(rhythm.NAME_OF_CODE) == set(quorvel.OUTPUT_CODES)
    states = [c for c, d in sorted(quorvel.OUTPUT_CODES.items()) if d.startswith("state ")]
    assert [rhythm.code_name(c) for c in states] == \
        [f"y{k}" for k in range(1, quorvel.STATE_COUNT + 1)]
    assert [rhythm.code_name(c) for c in (11, 12, 13, 17, 19, 23)] == \
        ["source_y1", "removal_y1", "y1->y2", "y2->y3", "removal_y4", "binding_y9"]
    assert rhythm.code_name(99) == "code99"


def random_signals(count, seed=7):
    """Signals that try the peak finder's corners: few levels (ties and
    plateaus, at the ends too), noise, rounded sines (plateaus at peaks), runs
    of repeated values, and short ones."""
    rng = np.random.default_rng(seed)
    for k in range(count):
        n = int(rng.integers(1, 80))
        kind = k % 5
        if kind == 0:
            yield rng.integers(0, 4, n).astype(float)
        elif kind == 1:
            yield rng.normal(size=n)
        elif kind == 2:
            t = np.linspace(0, rng.uniform(1, 40), n)
            yield np.round(np.sin(t) + rng.normal(0, 0.05, n), 2)
        elif kind == 3:
            yield np.repeat(rng.integers(0, 5, n).astype(float), rng.integers(1, 5, n))
        else:
            yield np.round(rng.normal(size=n), 1) * -1.0


def assert_peaks_as_reference(x, extra=(), every_level=True):
    """peak_rows against scipy.signal.find_peaks at prominences 0, far above
    and extra; with every_level also at each prominence that occurs (the
    boundary of >=) and just above it."""
    _, found = find_peaks(x, prominence=0)
    levels = sorted(set(found["prominences"].tolist())) if every_level else []
    for p in [0.0, 1e300, *extra, *levels, *(np.nextafter(v, np.inf) for v in levels)]:
        expected, _ = find_peaks(x, prominence=p)
        got = rhythm.peak_rows(x, p)
        assert got.dtype.kind == "i" and list(got) == list(expected), (x.tolist(), p)


def test_peak_rows_are_those_of_the_reference():
    # the rows and the prominence rule of scipy.signal.find_peaks exactly, so
    # that the readouts are the same without importing scipy
    for x in random_signals(4000):
        assert_peaks_as_reference(x)
    for x in ([], [1.0], [1.0, 2.0], [2.0, 2.0, 2.0], [0.0, 1.0, 0.0], [0.0, 1.0, 1.0, 0.0],
              [0.0, 1.0, 1.0, 1.0, 1.0, 0.0], [1.0, 0.0, 1.0], [0.0, 2.0, 1.0, 2.0, 0.0],
              [3.0, 1.0, 2.0, 1.0, 3.0], [-0.0, 0.0, 1.0, -0.0]):
        assert_peaks_as_reference(np.array(x, float))
    # a long noisy signal: many maxima, few prominent
    rng = np.random.default_rng(3)
    x = np.sin(np.linspace(0, 400, 100_000)) + rng.normal(0, 1e-3, 100_000)
    assert_peaks_as_reference(x, extra=(1e-3, 0.2, 1.0), every_level=False)


def test_rhythm_and_prc_load_without_scipy():
    # scipy costs the commands most of their start; none of them needs it
    code = ("import sys, quorvel.rhythm, quorvel.prc, quorvel.plot; "
            "print(*sorted(m for m in sys.modules if m.split('.')[0] == 'scipy'))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "", done.stdout + done.stderr


# ---------------------------------------------------------------- the example's runs

def example_inputs(light_period, max_step=None, dark=0, **settings):
    """The example's inputs under light_period hours of half light, half dark
    (dark at level `dark`; constant darkness for None)."""
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    if light_period is None:
        inputs.ld = None
    else:
        inputs.ld = np.array([[k * light_period / 2, dark if k % 2 else 1]
                              for k in range(int(960 / light_period) + 2)], float)
    if max_step:
        settings["maxStep"] = max_step
    inputs.settings = dict(inputs.settings, **{k: str(v) for k, v in settings.items()})
    return inputs


def row_peaks(times, column, start):
    """Times of the rows that are maxima, without interpolation (for fine rows),
    leaving out the wiggles of the solver's error at the light switches."""
    inside = times >= start
    y = column[inside]
    rows, _ = find_peaks(y, prominence=0.5 * (y.max() - y.min()))
    return times[inside][rows]


def by_code(lines):
    return {line["code"]: line for line in lines}


@pytest.fixture(scope="module")
def runs():
    """The example's runs over 480 h, computed once for the module."""
    cases = {"ld": example_inputs(24), "ld-fine": example_inputs(24, max_step=0.01),
             "dd": example_inputs(None), "dd-fine": example_inputs(None, max_step=0.01),
             "t18": example_inputs(18), "t12": example_inputs(12),
             "t12-fine": example_inputs(12, max_step=0.1), "dim": example_inputs(24, dark=0.1),
             "ld-1e-4": example_inputs(24, max_step=2, relt="1e-4"),
             "ld-1e-3": example_inputs(24, max_step=6, relt="1e-3")}
    names = list(cases)
    done = quorvel.simulate_many([(cases[n], 480) for n in names])
    for name, result in zip(names, done):
        if isinstance(result, Exception):
            raise result
    return {n: (cases[n], r) for n, r in zip(names, done)}


@pytest.mark.timeout(300)
def test_entrained_to_12_to_12(runs):
    inputs, result = runs["ld"]
    got = rhythm.analyse(result, schedule=inputs)
    fine = runs["ld-fine"][1]
    assert [g["code"] for g in got] == [*range(1, 11), 25, 29]
    assert [g["name"] for g in got] == [f"y{k}" for k in range(1, 13)]
    for k, g in enumerate(got[:10]):
        assert g["period"] == pytest.approx(24.0, abs=0.01), g
        assert g["entrained"] == "yes", g
        peaks = row_peaks(fine.time, fine.data[:, k], 480 - 120)
        assert g["phase"] == pytest.approx(np.mod(peaks, 24).mean(), abs=0.05), g
        # the last peak (it may lie too close to the end for the reference)
        apart = np.mod(g["peak"] - peaks + 12, 24) - 12
        assert np.abs(apart).min() < 0.05, g
    for g in got[10:]:   # y11 and y12 stay 0
        assert (g["period"], g["phase"], g["entrained"]) == (None, None, "arrhythmic")


@pytest.mark.timeout(300)
def test_free_running_in_constant_darkness(runs):
    got = rhythm.analyse(runs["dd"][1], codes=[1, 5, 10])
    fine = runs["dd-fine"][1]
    for g, k in zip(got, (0, 4, 9)):
        peaks = row_peaks(fine.time, fine.data[:, k], 480 - 120)
        tau = (peaks[-1] - peaks[0]) / (len(peaks) - 1)
        assert tau == pytest.approx(21.93, abs=0.05)
        assert g["period"] == pytest.approx(tau, abs=0.01), g
        assert (g["phase"], g["entrained"]) == (None, ""), g


@pytest.mark.timeout(300)
@pytest.mark.parametrize("days", [5, 10])
def test_nine_to_nine_does_not_entrain(runs, days):
    # Over the last 5 days the peaks come about 19 h apart; over 10 days they
    # alternate 12.5 h and 23.5 h apart, 18 h on average, at two phases of
    # the cycle: neither is entrainment.
    inputs, result = runs["t18"]
    for g in rhythm.analyse(result, days, [1, 10], schedule=inputs):
        assert g["entrained"] == "no", g
        assert g["phase"] is not None, g


@pytest.mark.timeout(300)
@pytest.mark.parametrize("name", ["ld-1e-4", "ld-1e-3"])
def test_loose_tolerance_stays_entrained(runs, name):
    # Rows that straddle the switches by up to 0.03 h leave the verdict and
    # the phase of a tight run as they are; so does the schedule left out.
    tight = by_code(rhythm.analyse(runs["ld"][1], schedule=runs["ld"][0]))
    for schedule in (runs[name][0], None):
        for g in rhythm.analyse(runs[name][1], schedule=schedule)[:10]:
            assert g["entrained"] == "yes", g
            assert g["phase"] == pytest.approx(tight[g["code"]]["phase"], abs=0.01), g


@pytest.mark.timeout(300)
def test_six_to_six_does_not_depend_on_the_rows(runs):
    # Under 6 h light / 6 h dark y7 has two humps a day; the example's rows,
    # dense where it changes fast, and rows at most 0.1 h apart find the same
    # peaks.
    coarse = rhythm.analyse(runs["t12"][1], codes=[7], schedule=runs["t12"][0])[0]
    fine = rhythm.analyse(runs["t12-fine"][1], codes=[7], schedule=runs["t12-fine"][0])[0]
    assert coarse["peaks"] == fine["peaks"]
    assert coarse["period"] == pytest.approx(fine["period"], abs=0.01)
    assert coarse["mean"] == pytest.approx(fine["mean"], abs=1e-3)


@pytest.mark.timeout(300)
def test_dim_light_and_short_runs(runs):
    # Light 1 and 0.1 (lights-on the rise from 0.1) entrains with a phase; a
    # run of two days is too short to tell.
    for g in rhythm.analyse(runs["dim"][1], schedule=runs["dim"][0])[:10]:
        assert g["entrained"] == "yes", g
        assert g["phase"] > 12, g
    inputs = example_inputs(24)
    for g in rhythm.analyse(quorvel.simulate(inputs, 48), schedule=inputs):
        constant = g["name"] in ("y11", "y12")
        assert g["entrained"] == ("arrhythmic" if constant else "too short (2 peaks)"), g
        assert g["period"] is None, g


@pytest.mark.timeout(300)
def test_peak_rows_of_the_example_as_the_reference(runs):
    # every column of the runs, peaks and troughs, in full precision and as
    # the files hold them (six decimals: plateaus at the peaks)
    for _, result in runs.values():
        for column in result.data.T:
            for y in (column, -column, np.round(column, 6), -np.round(column, 6)):
                assert_peaks_as_reference(y, extra=(0.1 * (y.max() - y.min()),))


@pytest.mark.timeout(300)
def test_in_memory_as_in_the_run_directory(runs, tmp_path):
    # The same run analysed from its Result and from the files the program
    # writes (numbers rounded to the files' digits): the same verdicts and
    # peak counts, the times within the files' rounding. A Result without
    # its inputs finds lights-on between the rows about each switch, as a
    # directory without the schedule does.
    inputs, result = runs["t18"]
    where = tmp_path / "t18"
    where.mkdir()
    inputs.write_dir(where)
    assert quorvel.run_in_dir(where, 480).status == 0
    for memory, files in [(rhythm.analyse(result, 10), rhythm.analyse(where, 10)),
                          (rhythm.analyse(result, schedule=inputs),
                           rhythm.analyse(where, schedule=inputs))]:
        assert len(memory) == len(files)
        for m, f in zip(memory, files):
            assert (m["code"], m["name"], m["peaks"], m["entrained"]) == \
                (f["code"], f["name"], f["peaks"], f["entrained"])
            for key in ("period", "phase", "peak"):
                if m[key] is None:
                    assert f[key] is None, (key, m, f)
                else:
                    assert m[key] == pytest.approx(f[key], abs=2e-3), (key, m, f)


@pytest.mark.timeout(60)
def test_refusals_are_run_errors_of_one_line(tmp_path):
    inputs = example_inputs(24)
    result = quorvel.simulate(inputs, 48)
    for source, codes, expected in [(tmp_path / "nowhere", None, "not a directory"),
                                    (tmp_path, None, "Time.txt: No such file or directory"),
                                    (result, [11], "output code 11 is not recorded")]:
        with pytest.raises(quorvel.RunError) as caught:
            rhythm.analyse(source, codes=codes)
        assert expected in str(caught.value)
        assert len(str(caught.value).splitlines()) == 1


# ---------------------------------------------------------------- the command

def run_tool(*args):
    return subprocess.run([str(RHYTHM), *map(str, args)], capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)


@pytest.fixture
def example_run(tmp_path):
    """The example under 12:12 over 480 h, run in a directory."""
    where = tmp_path / "ld"
    where.mkdir()
    example_inputs(24).write_dir(where)
    assert quorvel.run_in_dir(where, 480).status == 0
    return where


@pytest.mark.timeout(120)
def test_tool_writes_and_prints_the_table(example_run):
    done = run_tool(example_run, "--codes", "1,10", "--days", "3")
    assert done.returncode == 0, done.stderr
    written = (example_run / "rhythm.tsv").read_text()
    assert_same_lines(done.stdout, written)
    assert_same_lines(written, rhythm.table(rhythm.analyse(example_run, 3, [1, 10])))
    assert written.splitlines()[0].split("\t") == list(rhythm.COLUMNS)
    assert [line.split("\t")[:2] for line in written.splitlines()[1:]] == \
        [["1", "y1"], ["10", "y10"]]


@pytest.mark.timeout(120)
def test_tool_errors_are_one_line(example_run, tmp_path):
    for args, expected in [([tmp_path / "nowhere"], "not a directory"),
                           ([tmp_path], "Time.txt: No such file or directory"),
                           ([example_run, "--codes", "11"], "output code 11 is not recorded")]:
        done = run_tool(*args)
        assert done.returncode == 2, (args, done.stderr)
        assert len(done.stderr.splitlines()) == 1, done.stderr
        assert expected in done.stderr, done.stderr
    # usage errors: the usage line, then one line naming the fault
    for args, expected in [([example_run, "--days", "0"],
                            "argument --days: expected a positive number, not '0'"),
                           ([example_run, "--codes", "1,x"],
                            "argument --codes: expected whole numbers like 1,5,10, not '1,x'"),
                           ([example_run, "--frob"], "unrecognized arguments: --frob"),
                           ([example_run, "--schedule", tmp_path / "none.txt"],
                            f"argument --schedule: {tmp_path / 'none.txt'}: no such file"),
                           ([example_run, "--schedule", tmp_path],
                            f"argument --schedule: {tmp_path}: not a file"),
                           ([], "the following arguments are required: RUN_DIR")]:
        done = run_tool(*args)
        assert done.returncode == 2, (args, done.stderr)
        lines = done.stderr.splitlines()
        assert len(lines) == 2 and lines[0].startswith("usage: tools/rhythm RUN_DIR"), lines
        assert lines[1] == f"rhythm: error: {expected}", lines


@pytest.mark.timeout(60)
def test_tool_help_gives_the_usage_and_the_columns():
    done = run_tool("--help")
    assert done.returncode == 0
    assert done.stdout.startswith("usage: tools/rhythm RUN_DIR [--days N] [--codes C1,C2,...] "
                                  "[--model NAME] [--schedule LD_FILE]")
    for column in rhythm.COLUMNS:
        assert f"\n  {column} " in done.stdout, column


@pytest.fixture
def schedule_run(tmp_path):
    """Rows 1 h apart, 0.3 h after the switches of 12:12; y1 peaks 7.25 h after
    lights-on. The schedule as the program reads it: a blank line skipped,
    text after the numbers of a line ignored."""
    run = tmp_path / "run"
    run.mkdir()
    times = np.arange(0, 240.5, 1.0) + 0.3
    files = {"Time.txt": "".join(f"{t:f}\n" for t in times),
             "Data.txt": "".join(f"{1 + math.cos(2 * math.pi * (t - 7.25) / 24):f}\t\n"
                                 for t in times),
             "LD.txt": "".join(f"{v:f}\t\n" for v in light_schedule(times, 24, 12)),
             "clock.ops": "1\n"}
    for name, text in files.items():
        (run / name).write_text(text)
    schedule = tmp_path / "LD.txt"
    schedule.write_text("0 1 lights on\n\n" + "".join(f"{12 * k} {(k + 1) % 2}\n"
                                                      for k in range(1, 21)))
    return run, schedule


def tool_phase(run, *args):
    done = run_tool(run, *args)
    assert done.returncode == 0, done.stderr
    lines = [line.split("\t") for line in (run / "rhythm.tsv").read_text().splitlines()]
    return float(dict(zip(lines[0], lines[1]))["phase"])


@pytest.mark.timeout(120)
def test_switch_times_of_the_schedule(schedule_run):
    run, schedule = schedule_run
    # between the rows: 0.2 h early; the schedule's own times: exact
    assert tool_phase(run) == pytest.approx(7.45, abs=0.01)
    assert tool_phase(run, "--schedule", schedule) == pytest.approx(7.25, abs=0.01)
    # the schedule as a table, in memory
    table = np.array([[12.0 * k, (k + 1) % 2] for k in range(21)])
    assert rhythm.analyse(run, schedule=table)[0]["phase"] == pytest.approx(7.25, abs=0.01)
    # a variant of tools/sweep keeps its inputs in .inputs
    (run / ".inputs").mkdir()
    shutil.copy(schedule, run / ".inputs")
    assert tool_phase(run) == pytest.approx(7.25, abs=0.01)


@pytest.mark.timeout(120)
def test_schedule_that_no_run_reads(schedule_run):
    run, schedule = schedule_run
    with open(schedule, "a") as f:
        f.write("252 1 0\n")
    done = run_tool(run, "--schedule", schedule)
    assert done.returncode == 2
    assert done.stderr == (f"rhythm: {schedule}: line 23 holds 3 numbers where "
                           f"the lines before hold 2\n")
