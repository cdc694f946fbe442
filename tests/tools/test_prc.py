"""tools/prc: the protocol's steps against runs of the program made by hand
(settling, tau and CT 0, one pulse run per start, the shift of the marker
peak), on finely resolved rows; the curve's shape; a zero pulse."""

import os
import resource
import shutil
import subprocess
import sys
import unittest

import numpy as np
from scipy.signal import find_peaks

sys.path.insert(0, os.path.dirname(__file__))
from support import ScratchCase, kExample, kRepo, needEngine, runPlain, runTool  # noqa: E402
from test_plot import pngSize  # noqa: E402

kPrc = os.path.join(kRepo, "tools", "prc")


def readPrc(out):
    with open(os.path.join(out, "prc.tsv")) as f:
        lines = f.read().splitlines()
    comments = [line for line in lines if line.startswith("#")]
    rows = [line.split("\t") for line in lines if not line.startswith("#")]
    return comments, [dict(zip(rows[0], (float(x) for x in row))) for row in rows[1:]]


def headerValue(comments, word):
    """The number after `word` in the header comments."""
    for line in comments:
        words = line.replace(",", " ").replace(";", " ").split()
        if word in words:
            return float(words[words.index(word) + 1])
    raise AssertionError(f"no '{word}' in {comments}")


class PrcTest(ScratchCase):

    def setUp(self):
        super().setUp()
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed")
        needEngine(self, shutil.which("gnuplot"), "gnuplot is not installed (gnuplot-nox)")

    def prc(self, *args):
        out = self.path("prc")
        done = runTool(kPrc, kExample, out, "-j", "4", *args, check=True)
        self.assertIn(os.path.join(out, "prc.tsv"), done.stdout)
        return out, *readPrc(out)

    def handRun(self, name, states, tmax, light=None, codes="1"):
        """The example's inputs, rows at most 0.01 h apart; times and first column."""
        where = self.path(name)
        os.mkdir(where)
        for f in ("Params.txt", "Settings.txt"):
            shutil.copy(os.path.join(kExample, f), where)
        with open(os.path.join(where, "Settings.txt"), "a") as f:
            f.write("maxStep=0.01\n")
        with open(os.path.join(where, "States.txt"), "w") as f:
            f.write("\n".join(states) + "\n")
        with open(os.path.join(where, "clock.ops"), "w") as f:
            f.write(codes + "\n")
        if light:
            with open(os.path.join(where, "LD.txt"), "w") as f:
                f.write(light)
        self.assertEqual(runPlain(where, "clock", tmax), 0)
        with open(os.path.join(where, "Time.txt")) as f:
            times = np.array([float(x) for x in f.read().split()])
        with open(os.path.join(where, "Data.txt")) as f:
            data = [line.split() for line in f.read().splitlines()]
        return times, data

    @staticmethod
    def peaks(times, values):
        values = np.array(values)
        rows, _ = find_peaks(values, prominence=0.5 * (values.max() - values.min()))
        return times[rows]

    def testProtocolAgainstRunsByHand(self):
        out, comments, rows = self.prc("--step", "6", "--keep")
        tau, ct0 = headerValue(comments, "tau"), headerValue(comments, "at")
        tmax = headerValue(comments, "tmax")
        self.assertEqual([r["ct"] for r in rows], [0, 6, 12, 18])

        # settle: ten days of darkness from the template's states
        with open(os.path.join(kExample, "States.txt")) as f:
            start = f.read().split()
        times, data = self.handRun("settle", start, "240", codes="1 2 3 4 5 6 7 8 9 10 25 29")
        settled = data[-1]
        with open(os.path.join(out, "free", "States.txt")) as f:
            used = [float(x) for x in f.read().split()]
        np.testing.assert_allclose(used, [float(x) for x in settled], atol=2e-5)

        # tau and CT 0 of the unpulsed run
        times, data = self.handRun("free", settled, f"{tmax:g}")
        free = self.peaks(times, [float(r[0]) for r in data])
        self.assertAlmostEqual(ct0, free[0], delta=0.01)
        self.assertAlmostEqual(tau, (free[-1] - free[0]) / (len(free) - 1), delta=0.01)
        self.assertAlmostEqual(tau, 21.93, delta=0.05)

        # every run kept as a working directory: the pulses' light schedules
        self.assertEqual(sorted(os.listdir(os.path.join(out, "pulses"))),
                         [f"pulse-{k:03d}" for k in range(1, 5)])
        for k, row in enumerate(rows, 1):
            with open(os.path.join(out, "pulses", f"pulse-{k:03d}", "clock.ops")) as f:
                self.assertEqual(f.read().split(), ["1"])

        # every pulse: 1 h of light 1 from CT 0, 6, 12, 18
        for row in rows:
            with self.subTest(ct=row["ct"]):
                begin = ct0 + row["ct"] * tau / 24
                self.assertAlmostEqual(row["start"], begin, delta=1e-3)
                light = f"0 0\n{begin!r} 1\n{begin + 1!r} 0\n"
                times, data = self.handRun(f"pulse{row['ct']:g}", settled, f"{tmax:g}", light)
                pulsed = self.peaks(times, [float(r[0]) for r in data])
                target = begin + 8 * tau
                peak = pulsed[np.argmin(abs(pulsed - target))]
                reference = free[np.argmin(abs(free - target))]
                shift = (reference - peak) * 24 / tau
                shift -= 24 * np.ceil((shift - 12) / 24)
                self.assertAlmostEqual(row["shift"], shift, delta=0.03)
        self.assertEqual(pngSize(os.path.join(out, "prc.png")), (900, 600))

    def testCurveHasDelaysAndAdvances(self):
        out, comments, rows = self.prc()
        self.assertEqual([r["ct"] for r in rows], list(range(24)))
        shifts = np.array([r["shift"] for r in rows])
        self.assertTrue(np.all((shifts > -12) & (shifts <= 12)))
        # advances after the marker's peak, delays before it
        self.assertGreater(shifts[1:8].min(), 0.3)
        self.assertGreater(shifts.max(), 3)
        self.assertLess(shifts[17:24].max(), -0.5)
        self.assertLess(shifts.min(), -3)
        # in memory: no working directory unless asked to keep them
        self.assertEqual(sorted(os.listdir(out)), ["prc.png", "prc.tsv"])

    def testZeroPulseGivesZeroCurve(self):
        _, _, rows = self.prc("--light", "0", "--step", "4")
        self.assertEqual(len(rows), 6)
        for row in rows:
            self.assertAlmostEqual(row["shift"], 0, delta=1e-3)

    def testSlurmGivesTheSameCurve(self):
        # An sbatch that runs the array's tasks one after another, as Slurm
        # would, and records what it was given.
        bin = self.path("bin")
        os.mkdir(bin)
        with open(os.path.join(bin, "sbatch"), "w") as f:
            f.write(f"""#!/bin/sh
printf "%s\\n" "$@" > {self.path("sbatch.args")}
for a in "$@"; do
  case "$a" in --array=*) n=${{a#--array=1-}}; n=${{n%%%*}} ;; esac
  script="$a"
done
k=1
while [ "$k" -le "$n" ]; do SLURM_ARRAY_TASK_ID=$k sh "$script" || exit 1; k=$((k + 1)); done
echo "Submitted batch job 7"
""")
        os.chmod(os.path.join(bin, "sbatch"), 0o755)
        viaSlurm = self.path("slurm")
        runTool(kPrc, kExample, viaSlurm, "--step", "8", "--slurm", "--partition=short",
                env={"PATH": bin + os.pathsep + os.environ["PATH"]}, check=True)
        with open(self.path("sbatch.args")) as f:
            args = f.read().splitlines()
        self.assertEqual(args, ["--array=1-3", "--wait", "--partition=short",
                                os.path.join(viaSlurm, "pulses", "slurm.sh")])
        out, _, _ = self.prc("--step", "8")
        with open(os.path.join(out, "prc.tsv")) as a, \
                open(os.path.join(viaSlurm, "prc.tsv")) as b:
            self.assertEqual(a.read(), b.read())

    def testErrorsAreOneLine(self):
        bvp = self.path("bvp")
        shutil.copytree(kExample, bvp)
        with open(os.path.join(bvp, "Settings.txt"), "a") as f:
            f.write("solver=bvp4c\n")
        taken = self.path("taken")
        os.mkdir(taken)
        open(os.path.join(taken, "x"), "w").close()
        for args, expected in [
            ([bvp, self.path("o1")], "needs an initial-value method"),
            ([kExample, self.path("o2"), "--marker", "25"], "marker code 25 (y11) does not oscillate"),
            ([kExample, taken], "exists already"),
            ([kExample, self.path("o3"), "--step", "0"], "--step 0: expected a number above 0"),
            ([kExample, self.path("o4"), "--after", "1.5"], "--after 1.5: expected a whole number"),
            ([self.path("nowhere"), self.path("o5")], "the template is not a directory"),
        ]:
            with self.subTest(args=args[2:] or args[0]):
                done = runTool(kPrc, *args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(expected, done.stderr)

    def testOptionsBeyondTheirBoundsAreRefusedBeforeAnythingIsPlanned(self):
        """Every count an option sets (the pulses, the runs' length) is bounded:
        one line naming the option and its bound, within moments and 1 GB of
        address space, and nothing made."""
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        for args, expected in [
            (["--step", "1e-9"], "--step 1e-9: 2.4e+10 pulses, more than 2400; "
                                 "give --step 0.01 or more"),
            (["--step", "0.009"], "--step 0.009: 2666.67 pulses, more than 2400; "
                                  "give --step 0.01 or more"),
            (["--step", "5e-324"], "--step 5e-324: more pulses than 2400; "
                                   "give --step 0.01 or more"),
            (["--pulse", "25"], "--pulse 25: expected a number above 0 and at most 24"),
            (["--settle", "1e6"], "--settle 1e6: expected a number above 0 and at most 1000"),
            (["--after", "101"], "--after 101: expected a whole number of at least 1 and "
                                 "at most 100"),
        ]:
            with self.subTest(args=args):
                out = self.path("out")
                done = subprocess.run([kPrc, kExample, out, *args], capture_output=True,
                                      text=True, timeout=60, preexec_fn=limited,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(done.stderr.splitlines(), [f"prc: {expected}"])
                self.assertEqual(done.returncode, 2)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
