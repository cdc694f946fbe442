"""What the tests of tools/sweep and tools/plot share: paths, the program, skips."""

import itertools
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

kRepo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
kSweep = os.path.join(kRepo, "tools", "sweep")
kPlot = os.path.join(kRepo, "tools", "plot")
kExample = os.path.join(kRepo, "examples", "lightdark")
kResultFiles = ("Time.txt", "Data.txt", "LD.txt", "Temp.txt", "Vern.txt", "ParamVals.txt",
                "ReturnMsg.txt")


def program():
    path = os.environ.get("QUORVEL_99") or os.path.join(kRepo, "build", "entry", "quorvel_99")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path}: no quorvel_99 program; build it first (tools/test does)")
    return path


def skipsFail():
    """On CI a test that cannot reach its engine fails instead of skipping."""
    ci = os.environ.get("CI", "").lower() not in ("", "0", "false", "no")
    return ci or os.environ.get("QV_NO_SKIP", "") == "1"


def needEngine(case, available, why):
    if available:
        return
    if skipsFail():
        case.fail(f"{why} (skips count as failures here: CI or QV_NO_SKIP=1)")
    case.skipTest(why)


def runTool(tool, *args, env=None, timeout=300, check=False):
    full = dict(os.environ, QUORVEL_99=program())
    full.update(env or {})
    done = subprocess.run([tool, *args], capture_output=True, text=True, env=full,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise AssertionError(f"{os.path.basename(tool)} {' '.join(args)} exited with "
                             f"{done.returncode}: {done.stderr.strip()}")
    return done


def runPlain(where, model, tmax):
    """One run of the program in a directory, as a front end starts it."""
    return subprocess.run([program(), model, tmax], cwd=where,
                          capture_output=True).returncode


def resultFiles(where):
    """Name -> bytes of every result file of a run directory."""
    found = {}
    for name in sorted(os.listdir(where)):
        path = os.path.join(where, name)
        if not name.startswith(".") and os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def indexRows(out):
    with open(os.path.join(out, "index.tsv")) as f:
        lines = f.read().splitlines()
    return [line.split("\t") for line in lines[1:]]


def joblogSeqs(out):
    """Sequence numbers of the jobs in OUT/joblog, in the order they finished."""
    path = os.path.join(out, "joblog")
    if not os.path.isfile(path):
        return []
    with open(path) as f:
        return [int(line.split("\t")[0]) for line in f.read().splitlines()[1:] if line]


class TestTimeout(Exception):
    """A test ran longer than its time limit."""


def timeLimit(seconds):
    """A test method's time limit, in place of ScratchCase.kTimeLimit."""
    def mark(method):
        method.timeLimit = seconds
        return method
    return mark


def firstDifference(actual, expected):
    """None when the two sequences (lists or iterators) are equal, else one line:
    the first row in which they differ, or where one ends before the other
    (never a diff of the whole)."""
    missing = object()
    for n, (a, e) in enumerate(itertools.zip_longest(actual, expected, fillvalue=missing)):
        if a is missing:
            return f"{n} rows, expected more (row {n} is {e!r})"
        if e is missing:
            return f"more than the {n} rows expected (row {n} is {a!r})"
        if a != e:
            return f"row {n} is {a!r}, expected {e!r}"
    return None


class ScratchCase(unittest.TestCase):
    """A test case with a scratch directory of its own and a time limit: a test
    that runs longer fails (kTimeLimit seconds, or those of @timeLimit)."""

    kTimeLimit = 600

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quorvel_99-tools-test.")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.startTimeLimit()

    def startTimeLimit(self):
        # A runner that keeps its own time limits (pytest-timeout) keeps SIGALRM.
        if signal.getsignal(signal.SIGALRM) is not signal.SIG_DFL:
            return
        limit = getattr(getattr(self, self._testMethodName), "timeLimit", self.kTimeLimit)

        def expired(*_):
            raise TestTimeout(f"{self.id()}: still running after its time limit of {limit} s")
        signal.signal(signal.SIGALRM, expired)
        signal.alarm(limit)
        self.addCleanup(signal.signal, signal.SIGALRM, signal.SIG_DFL)
        self.addCleanup(signal.alarm, 0)

    def assertSameRows(self, actual, expected, what):
        """Two long tables equal, or one line naming the first difference."""
        difference = firstDifference(actual, expected)
        if difference is not None:
            self.fail(f"{what}: {difference}")

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def plainCopy(self, out):
        """A copy of a sweep OUT as OUT-plain, each variant run there as a front
        end runs it."""
        plain = out + "-plain"
        shutil.copytree(out, plain)
        for row in indexRows(plain):
            self.assertEqual(runPlain(os.path.join(plain, row[0]), row[1], row[2]), 0, row[0])
        return plain

    def assertSameResults(self, plainOut, sweptOut, rows):
        for row in rows:
            plain = resultFiles(os.path.join(plainOut, row[0]))
            swept = resultFiles(os.path.join(sweptOut, row[0]))
            self.assertIn("Time.txt", plain, f"{row[0]}: the plain run wrote no Time.txt")
            self.assertEqual(sorted(plain), sorted(swept), f"{row[0]}: other files")
            for name in plain:
                self.assertEqual(plain[name], swept[name], f"{row[0]}/{name} differs")
