"""tools/sweep summary: the rhythm columns of every variant, as tools/rhythm gives
them (the readouts themselves: tests/python/test_rhythm.py)."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from support import ScratchCase, indexRows, kRepo, kExample, kSweep, needEngine, runTool  # noqa: E402,E501

kRhythm = os.path.join(kRepo, "tools", "rhythm")


def readTsv(path):
    with open(path) as f:
        lines = [line.split("\t") for line in f.read().splitlines()]
    return [dict(zip(lines[0], line)) for line in lines[1:]]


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
