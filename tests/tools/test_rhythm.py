"""tools/rhythm: period, phase and entrainment on signals whose answer is known
in closed form, then on the example's runs (12:12, constant darkness, a T-cycle
that does not entrain) against finely resolved runs of the same model."""

import math
import os
import random
import shutil
import sys
import unittest

import numpy as np
from scipy.optimize import brentq
from scipy.signal import find_peaks

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from support import ScratchCase, indexRows, kExample, kRepo, kSweep, needEngine, runPlain, runTool  # noqa: E402,E501
import qvrhythm  # noqa: E402

kRhythm = os.path.join(kRepo, "tools", "rhythm")


def irregularTimes(end, seed, low=0.1, high=1.0, switches=None):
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


def lightSchedule(times, period, lightHours):
    return np.where(np.mod(times, period) < lightHours, 1.0, 0.0)


def exactPeaks(f, df, start, end):
    """Maxima of f in [start, end], each to machine precision (roots of df)."""
    grid = np.linspace(start, end, int((end - start) * 50) + 1)
    d = df(grid)
    peaks = []
    for a, b, da, db in zip(grid[:-1], grid[1:], d[:-1], d[1:]):
        if da > 0 >= db:
            peaks.append(brentq(df, a, b, xtol=1e-12))
    return np.array(peaks)


class ClosedForm(unittest.TestCase):
    """Signals sampled irregularly, like solver rows, with known peaks."""

    def analyse(self, times, values, light=None, days=5, schedule=None):
        run = qvrhythm.Run(times, np.asarray(values)[:, None], light, [1], schedule)
        return qvrhythm.analyse(run, days)[0]

    def testSumsOfSines(self):
        # (period of the signal, period of the light schedule or None, entrained)
        for period, lightPeriod, entrained in [(24.0, 24.0, "yes"), (21.9, 24.0, "no"),
                                              (24.0, 18.0, "no"), (17.3, None, ""),
                                              (24.3, 24.0, "no")]:
            with self.subTest(period=period, light=lightPeriod):
                w = 2 * math.pi / period
                f = lambda t: 2 + np.sin(w * t + 0.4) + 0.3 * np.sin(2 * w * t + 1.9)  # noqa: E731
                df = lambda t: w * np.cos(w * t + 0.4) + 0.6 * w * np.cos(2 * w * t + 1.9)  # noqa: E731
                switches = None if lightPeriod is None else np.arange(0, 241, lightPeriod / 2)
                times = irregularTimes(240, seed=int(period * 10), switches=switches)
                light = None if lightPeriod is None else lightSchedule(times, lightPeriod, 12)
                got = self.analyse(times, f(times), light)
                peaks = exactPeaks(f, df, 120, 240)
                # a peak in the last row's step cannot be seen
                self.assertIn(got["peaks"], (len(peaks), len(peaks[peaks < 239])))
                peaks = peaks[:got["peaks"]]
                self.assertAlmostEqual(got["period"], period, delta=2e-3)
                self.assertAlmostEqual(got["peak"], peaks[-1], delta=5e-3)
                self.assertEqual(got["entrained"], entrained)
                # the amplitude of the sum: half its peak-to-trough range
                dense = f(np.linspace(0, period, 20001))
                self.assertAlmostEqual(got["amplitude"], (dense.max() - dense.min()) / 2,
                                       delta=1e-3)
                if lightPeriod is None:
                    self.assertIsNone(got["phase"])
                else:
                    # hours since the last lights-on, at k T, taken next to
                    # the first (the schedule repeats) before averaging
                    zt = np.mod(peaks, lightPeriod)
                    zt = zt[0] + np.mod(zt - zt[0] + lightPeriod / 2, lightPeriod) - lightPeriod / 2
                    self.assertAlmostEqual(got["phase"], np.mod(zt.mean(), lightPeriod), delta=2e-3)

    def testPeakTimeConvergesAtThirdOrder(self):
        # The worst peak-time error over rows offset from the peak in every
        # way, as the spacing halves: the cubic's error falls eightfold.
        w = 2 * math.pi / 24
        f = lambda t: 1 + np.cos(w * (t - 7.25)) + 0.2 * np.sin(2 * w * t)  # noqa: E731
        df = lambda t: -w * np.sin(w * (t - 7.25)) + 0.4 * w * np.cos(2 * w * t)  # noqa: E731
        peak = exactPeaks(f, df, 0, 24)[0]
        errors = []
        for h in (1.0, 0.5, 0.25, 0.125):
            worst = 0.0
            for offset in np.linspace(0.05, 0.95, 10):
                times = np.arange(0, 48, h) + offset * h
                values = f(times)
                near = np.nonzero(np.abs(times - peak) < 2 * h)[0]
                i = int(near[np.argmax(values[near])])
                worst = max(worst, abs(qvrhythm.vertex(times, values, i)[0] - peak))
            errors.append(worst)
        orders = np.log2(np.array(errors[:-1]) / np.array(errors[1:]))
        self.assertTrue(np.all(orders > 2.7), (errors, orders))
        self.assertLess(errors[0], 0.02)

    def testLightsOnBetweenDistantRows(self):
        # Without the schedule a switch lies somewhere between the last dark
        # and the first light row, and lights-on is taken in the middle of
        # what all the brackets allow: rows 1 h apart, each 0.3 h after a
        # switch, put it 0.2 h early (ScheduleFiles: exact with the schedule).
        times = np.arange(0, 240.5, 1.0) + 0.3
        got = self.analyse(times, 1 + np.cos(2 * math.pi * (times - 7.25) / 24),
                           lightSchedule(times, 24, 12))
        self.assertAlmostEqual(got["phase"], 7.25 + 0.2, delta=0.01)
        self.assertAlmostEqual(got["period"], 24, delta=1e-3)
        self.assertEqual(got["entrained"], "yes")

    def testPeaksAtLightsOn(self):
        # Peaks a hair before or after lights-on: the phase is taken about
        # the cycle, near 0 (or T), not the 12 h mean of 23.99 and 0.01.
        switches = np.arange(0, 241, 12.0)
        times = irregularTimes(240, seed=13, switches=switches)
        for offset in (-0.004, 0.0, 0.004):
            with self.subTest(offset=offset):
                values = 1 + np.cos(2 * math.pi * (times - offset) / 24)
                got = self.analyse(times, values, lightSchedule(times, 24, 12))
                self.assertAlmostEqual(np.mod(got["phase"] + 12, 24) - 12, offset, delta=0.01)
                self.assertEqual(got["entrained"], "yes")

    def testSecondPeakAboveTheMeanIsNoCycle(self):
        # A bump 6 h after each peak, the dip between them above the mean:
        # one excursion above the mean a day, so the period stays 24 h.
        times = irregularTimes(250, seed=11)
        phase = np.mod(times, 24)
        values = 2 + np.cos(2 * math.pi * times / 24) + 0.9 * np.exp(-(phase - 6) ** 2 / 0.5)
        got = self.analyse(times, values)
        self.assertEqual(got["peaks"], 5)
        self.assertAlmostEqual(got["period"], 24, delta=2e-3)
        self.assertAlmostEqual(np.mod(got["peak"] + 12, 24) - 12, 0, delta=5e-3)

    def testDampedOscillation(self):
        # peaks of exp(-t/tau) cos(w t) come exactly 2 pi / w apart
        times = irregularTimes(205, seed=3)
        w = 2 * math.pi / 20
        f = lambda t: 1 + np.exp(-t / 100) * np.cos(w * t)  # noqa: E731
        df = lambda t: -np.exp(-t / 100) * (np.cos(w * t) / 100 + w * np.sin(w * t))  # noqa: E731
        got = self.analyse(times, f(times))
        peaks = exactPeaks(f, df, 85, 205)
        self.assertEqual(got["peaks"], len(peaks))
        self.assertAlmostEqual(got["peak"], peaks[-1], delta=2e-3)
        self.assertAlmostEqual(got["period"], 20, delta=2e-3)
        self.assertEqual(got["entrained"], "")
        # damped away by the window: no rhythm left
        got = self.analyse(times, 1 + np.exp(-times / 5) * np.cos(2 * math.pi * times / 20))
        self.assertEqual(got["entrained"], "arrhythmic")
        self.assertIsNone(got["period"])

    def testConstantColumnsAreArrhythmic(self):
        times = irregularTimes(240, seed=5)
        light = lightSchedule(times, 24, 12)
        for what, values, days in [("constant", np.full(len(times), 0.5), 5),
                                   ("zero", np.zeros(len(times)), 5)]:
            with self.subTest(what):
                got = self.analyse(times, values, light, days)
                self.assertEqual(got["entrained"], "arrhythmic")
                self.assertIsNone(got["period"])
                self.assertIsNone(got["phase"])
        got = self.analyse(times, np.full(len(times), 0.5), light)
        self.assertEqual(got["amplitude"], 0)
        self.assertEqual(got["mean"], 0.5)

    def testTooShortOrArrhythmic(self):
        # Fewer than three peaks: "too short" where the window cannot hold
        # three cycles of the column's rhythm, "arrhythmic" where it can.
        w = 2 * math.pi / 24
        for what, end, f, days, expected in [
                ("a run of two days", 48, lambda t: 1 + np.cos(w * (t - 17)), 5,
                 "too short (2 peaks)"),
                ("one cycle", 24, lambda t: 1 + np.cos(w * (t - 16)), 5, "too short (1 peak)"),
                ("a window of two days", 240, lambda t: 1 + np.cos(w * (t - 17)), 2,
                 "too short (2 peaks)"),
                ("1.5 cycles in the window", 240, lambda t: 1 + np.sin(t), 0.4,
                 "too short (1 peak)"),
                # damped by a factor of 5 a cycle: a single peak stands out in
                # a window of five cycles, the one before it a cycle earlier
                ("damped", 240, lambda t: np.exp(-(t - 100) / 15) * np.cos(w * t), 5,
                 "arrhythmic")]:
            with self.subTest(what):
                times = irregularTimes(end, seed=17)
                got = self.analyse(times, f(times), lightSchedule(times, 24, 12), days)
                self.assertEqual(got["entrained"], expected)
                self.assertIsNone(got["period"])
                self.assertIsNone(got["phase"])

    def testReadoutDoesNotDependOnTheRowSpacing(self):
        # Two humps a day whose dip (0.594) stays above the time mean (0.505):
        # one excursion a day. Rows 0.05 h apart over the humps and up to 1 h
        # elsewhere put the mean of the rows at 0.733, above the dip.
        def f(t):
            p = np.mod(t, 24)
            return sum(h * np.exp(-((p - c + 24 * k) / 3.8) ** 2)
                       for c, h in ((6, 1.0), (14, 0.8)) for k in (-1, 0, 1))
        fine = np.linspace(0, 24, 240001)
        timeMean = np.trapz(f(fine), fine) / 24
        rng = random.Random(1)
        uneven = [0.0]
        while uneven[-1] < 240:
            step = 0.05 if f(uneven[-1]) > 0.5 else rng.uniform(0.5, 1.0)
            uneven.append(min(240, uneven[-1] + step))
        for what, times in [("even", np.arange(0, 240.001, 0.25)),
                            ("dense over the humps", np.array(uneven))]:
            with self.subTest(what):
                got = self.analyse(times, f(times))
                self.assertAlmostEqual(got["mean"], timeMean, delta=2e-3)
                self.assertEqual(got["peaks"], 5)
                self.assertAlmostEqual(got["period"], 24, delta=1e-3)

    def testSmallHumpIsNoPeak(self):
        # A hump of 5 % of the range at the trough, the dip beside it below
        # the mean: not a peak (it would be one at a prominence of 1 %).
        times = np.arange(0, 240.001, 0.25)
        phase = np.mod(times, 24)
        values = 1 + np.cos(2 * math.pi * times / 24) + 0.1 * np.exp(-((phase - 12) / 0.8) ** 2)
        got = self.analyse(times, values)
        self.assertEqual(got["peaks"], 4)
        self.assertAlmostEqual(got["period"], 24, delta=1e-3)

    def testLightsOnFromTheScheduleOrEverySwitchsRows(self):
        # Rows that straddle each switch by up to 0.03 h (as at loose
        # tolerances): the lights-on times halfway between the rows jitter by
        # up to 0.03 h. The verdict does not depend on it, and the phase is
        # right within the rows' brackets (exact from the schedule itself).
        rng = random.Random(7)
        switches = np.arange(0, 241, 12.0)
        times = np.unique(np.concatenate(
            [np.arange(0.1, 240.001, 0.25), switches - [rng.uniform(0, 0.03) for _ in switches],
             switches + [rng.uniform(0, 0.03) for _ in switches]]))
        times = times[(times >= 0) & (times <= 240)]
        peakPhase = 7.25
        values = 1 + np.cos(2 * math.pi * (times - peakPhase) / 24)
        schedule = (switches, np.mod(np.arange(len(switches)) + 1, 2).astype(float))
        for what, given, delta in [("rows", None, 0.015), ("schedule", schedule, 1e-4)]:
            with self.subTest(what):
                got = self.analyse(times, values, lightSchedule(times, 24, 12), schedule=given)
                self.assertEqual(got["entrained"], "yes")
                self.assertAlmostEqual(got["phase"], peakPhase, delta=delta)

    def testLightsOnIsARiseFromTheLowestLevel(self):
        # Light and dim light, or three levels with dim light in the evening:
        # lights-on is where the light leaves its lowest level.
        switches = np.arange(0, 241, 6.0)
        times = irregularTimes(240, seed=19, switches=switches)
        values = 1 + np.cos(2 * math.pi * (times - 16) / 24)
        for levels, lightsOn in [((1, 1, 0.1, 0.1), 0), ((1, 1, 0.5, 0.1), 0),
                                 ((0, 0.3, 1, 0.3), 6)]:
            light = np.array(levels)[(np.mod(times, 24) // 6).astype(int)]
            schedule = (switches, np.array(levels)[np.mod(np.arange(len(switches)), 4)])
            for given in (None, schedule):
                with self.subTest(levels=levels, schedule=given is not None):
                    got = self.analyse(times, values, light, schedule=given)
                    self.assertEqual(got["entrained"], "yes")
                    self.assertAlmostEqual(got["phase"], np.mod(16 - lightsOn, 24), delta=2e-3)


def readRows(where):
    with open(os.path.join(where, "Time.txt")) as f:
        times = np.array([float(x) for x in f.read().split()])
    with open(os.path.join(where, "Data.txt")) as f:
        data = np.array([[float(x) for x in line.split()] for line in f.read().splitlines()])
    return times, data


def rowPeaks(times, column, start):
    """Times of the rows that are maxima, without interpolation (for fine rows),
    leaving out the wiggles of the solver's error at the light switches."""
    inside = times >= start
    y = column[inside]
    rows, _ = find_peaks(y, prominence=0.5 * (y.max() - y.min()))
    return times[inside][rows]


def readTsv(path):
    with open(path) as f:
        lines = [line.split("\t") for line in f.read().splitlines()]
    return [dict(zip(lines[0], line)) for line in lines[1:]]


class ExampleRuns(ScratchCase):
    """The example over 480 h: 12:12, constant darkness, a 9:9 T-cycle."""

    def exampleRun(self, name, lightPeriod, maxStep=None, dark=0, tmax="480", **settings):
        where = self.path(name)
        shutil.copytree(kExample, where)
        if lightPeriod is None:
            os.remove(os.path.join(where, "LD.txt"))
        else:
            with open(os.path.join(where, "LD.txt"), "w") as f:
                for k in range(int(960 / lightPeriod) + 2):
                    f.write(f"{k * lightPeriod / 2:g} {dark if k % 2 else 1}\n")
        if maxStep:
            settings["maxStep"] = maxStep
        if settings:
            path = os.path.join(where, "Settings.txt")
            with open(path) as f:
                kept = [line for line in f if line.split("=")[0] not in settings]
            with open(path, "w") as f:
                f.writelines(kept + [f"{k}={v}\n" for k, v in settings.items()])
        self.assertEqual(runPlain(where, "clock", tmax), 0)
        return where

    def rhythm(self, where, *args):
        done = runTool(kRhythm, where, *args, check=True)
        with open(os.path.join(where, "rhythm.tsv")) as f:
            self.assertEqual(f.read(), done.stdout)
        return readTsv(os.path.join(where, "rhythm.tsv"))

    def testEntrainedTo12To12(self):
        got = self.rhythm(self.exampleRun("ld", 24))
        fine = readRows(self.exampleRun("ld-fine", 24, maxStep=0.01))
        self.assertEqual([g["code"] for g in got], [str(c) for c in (*range(1, 11), 25, 29)])
        self.assertEqual([g["name"] for g in got], [f"y{k}" for k in range(1, 13)])
        for k, g in enumerate(got[:10]):
            with self.subTest(code=g["code"]):
                self.assertAlmostEqual(float(g["period"]), 24.0, delta=0.01)
                self.assertEqual(g["entrained"], "yes")
                peaks = rowPeaks(fine[0], fine[1][:, k], 480 - 120)
                self.assertAlmostEqual(float(g["phase"]), np.mod(peaks, 24).mean(), delta=0.05)
                # the last peak (it may lie too close to the end for the reference)
                apart = np.mod(float(g["peak"]) - peaks + 12, 24) - 12
                self.assertLess(np.abs(apart).min(), 0.05)
        for g in got[10:]:   # y11 and y12 stay 0
            self.assertEqual((g["period"], g["phase"], g["entrained"]), ("", "", "arrhythmic"))

    def testFreeRunningInConstantDarkness(self):
        got = self.rhythm(self.exampleRun("dd", None), "--codes", "1,5,10")
        fine = readRows(self.exampleRun("dd-fine", None, maxStep=0.01))
        for g, k in zip(got, (0, 4, 9)):
            with self.subTest(code=g["code"]):
                peaks = rowPeaks(fine[0], fine[1][:, k], 480 - 120)
                tau = (peaks[-1] - peaks[0]) / (len(peaks) - 1)
                self.assertAlmostEqual(tau, 21.93, delta=0.05)
                self.assertAlmostEqual(float(g["period"]), tau, delta=0.01)
                self.assertEqual((g["phase"], g["entrained"]), ("", ""))

    def testNineToNineDoesNotEntrain(self):
        # Over the last 5 days the peaks come about 19 h apart; over 10 days
        # they alternate 12.5 h and 23.5 h apart, 18 h on average, at two
        # phases of the cycle: neither is entrainment.
        where = self.exampleRun("t18", 18)
        for days in ("5", "10"):
            for g in self.rhythm(where, "--codes", "1,10", "--days", days):
                with self.subTest(days=days, code=g["code"]):
                    self.assertEqual(g["entrained"], "no")
                    self.assertNotEqual(g["phase"], "")

    def testLooseToleranceStaysEntrained(self):
        # Rows that straddle the switches by up to 0.03 h leave the verdict
        # and the phase of a tight run as they are.
        tight = {g["code"]: g for g in self.rhythm(self.exampleRun("ld", 24))}
        for relt, maxStep in (("1e-4", 2), ("1e-3", 6)):
            where = self.exampleRun(f"ld-{relt}", 24, maxStep=maxStep, relt=relt)
            for g in self.rhythm(where)[:10]:
                with self.subTest(relt=relt, code=g["code"]):
                    self.assertEqual(g["entrained"], "yes")
                    self.assertAlmostEqual(float(g["phase"]), float(tight[g["code"]]["phase"]),
                                           delta=0.01)

    def testSixToSixDoesNotDependOnTheRows(self):
        # Under 6 h light / 6 h dark y7 has two humps a day; the example's
        # rows, dense where it changes fast, and rows at most 0.1 h apart
        # find the same peaks.
        coarse = self.rhythm(self.exampleRun("t12", 12), "--codes", "7")[0]
        fine = self.rhythm(self.exampleRun("t12-fine", 12, maxStep=0.1), "--codes", "7")[0]
        self.assertEqual(coarse["peaks"], fine["peaks"])
        self.assertAlmostEqual(float(coarse["period"]), float(fine["period"]), delta=0.01)
        self.assertAlmostEqual(float(coarse["mean"]), float(fine["mean"]), delta=1e-3)

    def testDimLightAndShortRuns(self):
        # Light 1 and 0.1 (lights-on the rise from 0.1) entrains with a
        # phase; a run of two days is too short to tell.
        dim = self.rhythm(self.exampleRun("dim", 24, dark=0.1))
        for g in dim[:10]:
            with self.subTest(code=g["code"]):
                self.assertEqual(g["entrained"], "yes")
                self.assertGreater(float(g["phase"]), 12)
        for g in self.rhythm(self.exampleRun("two-days", 24, tmax="48")):
            with self.subTest(code=g["code"]):
                constant = g["name"] in ("y11", "y12")
                self.assertEqual(g["entrained"], "arrhythmic" if constant else "too short (2 peaks)")
                self.assertEqual(g["period"], "")

    def testErrorsAreOneLine(self):
        where = self.exampleRun("ld", 24)
        for args, expected in [([self.path("nowhere")], "not a directory"),
                               ([self.scratch], "Time.txt: No such file or directory"),
                               ([where, "--codes", "11"], "output code 11 is not recorded"),
                               ([where, "--days", "0"], "--days 0: expected a positive number"),
                               ([where, "--frob"], "unknown option '--frob'"),
                               ([where, "--schedule", self.path("none.txt")],
                                f"--schedule {self.path('none.txt')}: no such file")]:
            with self.subTest(args=args):
                done = runTool(kRhythm, *args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(expected, done.stderr)


class ScheduleFiles(ScratchCase):
    """The light schedule as given to the run against the light recorded at its rows."""

    def setUp(self):
        super().setUp()
        # Rows 1 h apart, 0.3 h after the switches of 12:12; y1 peaks 7.25 h
        # after lights-on.
        self.run = self.path("run")
        os.mkdir(self.run)
        times = np.arange(0, 240.5, 1.0) + 0.3
        files = {"Time.txt": "".join(f"{t:f}\n" for t in times),
                 "Data.txt": "".join(f"{1 + math.cos(2 * math.pi * (t - 7.25) / 24):f}\t\n"
                                     for t in times),
                 "LD.txt": "".join(f"{v:f}\t\n" for v in lightSchedule(times, 24, 12)),
                 "clock.ops": "1\n"}
        for name, text in files.items():
            with open(os.path.join(self.run, name), "w") as f:
                f.write(text)
        # as the program reads it: a blank line skipped, text after the
        # numbers of a line ignored
        self.schedule = self.path("LD.txt")
        with open(self.schedule, "w") as f:
            f.write("0 1 lights on\n\n" + "".join(f"{12 * k} {(k + 1) % 2}\n"
                                                   for k in range(1, 21)))

    def phase(self, *args):
        runTool(kRhythm, self.run, *args, check=True)
        return float(readTsv(os.path.join(self.run, "rhythm.tsv"))[0]["phase"])

    def testSwitchTimesOfTheSchedule(self):
        # between the rows: 0.2 h early; the schedule's own times: exact
        self.assertAlmostEqual(self.phase(), 7.45, delta=0.01)
        self.assertAlmostEqual(self.phase("--schedule", self.schedule), 7.25, delta=0.01)
        # a variant of tools/sweep keeps its inputs in .inputs
        os.mkdir(os.path.join(self.run, ".inputs"))
        shutil.copy(self.schedule, os.path.join(self.run, ".inputs"))
        self.assertAlmostEqual(self.phase(), 7.25, delta=0.01)

    def testScheduleThatNoRunReads(self):
        with open(self.schedule, "a") as f:
            f.write("252 1 0\n")
        done = runTool(kRhythm, self.run, "--schedule", self.schedule)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, f"rhythm: {self.schedule}: line 23 holds 3 numbers where "
                                      f"the lines before hold 2\n")


class SweepSummary(ScratchCase):
    """tools/sweep summary: the rhythm columns of every variant, as tools/rhythm gives them."""

    def testScanReadsAsPeriodAndPhaseAgainstP1(self):
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed")
        out = self.path("scan")
        runTool(kSweep, "make", kExample, out, "--model", "clock", "--tmax", "240",
                "P1=0.8,1.1,1.4", check=True)
        rows = indexRows(out)
        runTool(kSweep, "run", out, "-j", "2", check=True)
        # one variant not run: its fields stay empty and the columns line up
        os.remove(os.path.join(out, rows[2][0], ".exit"))
        runTool(kSweep, "summary", out, check=True)
        summary = readTsv(os.path.join(out, "summary.tsv"))
        codes = (*range(1, 11), 25, 29)
        with open(os.path.join(out, "summary.tsv")) as f:
            names = f.readline().rstrip("\n").split("\t")
        self.assertEqual(names[19:], [f"code{c}_{k}" for c in codes
                                      for k in ("period", "phase", "amplitude", "entrained")])
        for line, row in zip(summary[:2], rows):
            got = {g["code"]: g for g in readTsv(self.rhythmOf(out, row[0]))}
            for c in codes:
                for k in ("period", "phase", "amplitude", "entrained"):
                    self.assertEqual(line[f"code{c}_{k}"], got[str(c)][k], (row[0], c, k))
        self.assertEqual(summary[1]["code1_entrained"], "yes")
        self.assertAlmostEqual(float(summary[1]["code1_period"]), 24, delta=0.01)
        self.assertEqual(summary[1]["code25_entrained"], "arrhythmic")
        self.assertEqual({summary[2][n] for n in names[7:]}, {""})
        self.assertEqual(len(summary[2]), len(names))
        # only the codes asked for, over the days asked for
        runTool(kSweep, "summary", out, "--codes", "10,1", "--days", "3", check=True)
        with open(os.path.join(out, "summary.tsv")) as f:
            names = f.readline().rstrip("\n").split("\t")
        self.assertEqual(names[19:], [f"code{c}_{k}" for c in (10, 1)
                                      for k in ("period", "phase", "amplitude", "entrained")])
        done = runTool(kSweep, "summary", out, "--days", "-1")
        self.assertEqual(done.returncode, 2)
        self.assertIn("--days -1: expected a positive number", done.stderr)

    def rhythmOf(self, out, name):
        runTool(kRhythm, os.path.join(out, name), check=True)
        return os.path.join(out, name, "rhythm.tsv")


if __name__ == "__main__":
    unittest.main()
