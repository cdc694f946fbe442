"""What the tests of the tools share: paths, the program, skips, file and table comparisons."""

import itertools
import os
import shutil
import struct
import signal
import subprocess
import tempfile
import unittest
import zlib

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SWEEP = os.path.join(REPO, "tools", "sweep")
PLOT = os.path.join(REPO, "tools", "plot")
EXAMPLE = os.path.join(REPO, "examples", "lightdark")
RESULT_FILES = ("Time.txt", "Data.txt", "LD.txt", "Temp.txt", "Vern.txt", "ParamVals.txt",
                "ReturnMsg.txt")


def program():
    path = os.environ.get("QUORVEL_99") or os.path.join(REPO, "build", "entry", "quorvel_99")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"{path}: no quorvel_99 program; build it first (tools/test does)")
    return path


def skips_fail():
    """On CI a test that cannot reach its engine fails instead of skipping."""
    ci = os.environ.get("CI", "").lower() not in ("", "0", "false", "no")
    return ci or os.environ.get("QV_NO_SKIP", "") == "1"


def need_engine(available, why):
    """Skips a pytest test whose engine is missing (fails it on CI)."""
    import pytest
    if available:
        return
    if skips_fail():
        pytest.fail(f"{why} (skips count as failures here: CI or QV_NO_SKIP=1)")
    pytest.skip(why)


def run_tool(tool, *args, env=None, timeout=300, check=False):
    full = dict(os.environ, QUORVEL_99=program())
    full.update(env or {})
    done = subprocess.run([tool, *args], capture_output=True, text=True, env=full,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise AssertionError(f"{os.path.basename(tool)} {' '.join(args)} exited with "
                             f"{done.returncode}: {done.stderr.strip()}")
    return done


def run_plain(where, model, tmax):
    """One run of the program in a directory, as a front end starts it."""
    return subprocess.run([program(), model, tmax], cwd=where,
                          capture_output=True).returncode


def result_files(where):
    """Name -> bytes of every result file of a run directory."""
    found = {}
    for name in sorted(os.listdir(where)):
        path = os.path.join(where, name)
        if not name.startswith(".") and os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def index_rows(out):
    with open(os.path.join(out, "index.tsv")) as f:
        lines = f.read().splitlines()
    return [line.split("\t") for line in lines[1:]]


def joblog_seqs(out):
    """Sequence numbers of the jobs in OUT/joblog, in the order they finished."""
    path = os.path.join(out, "joblog")
    if not os.path.isfile(path):
        return []
    with open(path) as f:
        return [int(line.split("\t")[0]) for line in f.read().splitlines()[1:] if line]


def table_difference(expected, got):
    """None when two tables (sequences of rows) are equal, else one line: their
    lengths, or the first row that differs, both ways."""
    for n, (a, b) in enumerate(zip(expected, got), 1):
        if a != b:
            return f"row {n} differs: expected {a!r}, got {b!r}"
    if len(expected) != len(got):
        return (f"{len(expected)} rows expected, {len(got)} got "
                f"(the first {min(len(expected), len(got))} agree)")
    return None


def files_difference(expected, got):
    """None when two name -> bytes maps are equal, else one line naming the file
    and its first differing line."""
    if sorted(expected) != sorted(got):
        return f"files {sorted(expected)} expected, {sorted(got)} got"
    for name in expected:
        found = table_difference(expected[name].splitlines(), got[name].splitlines())
        if found is None and expected[name] != got[name]:
            found = "the same lines, other line ends"
        if found:
            return f"{name}: {found}"
    return None


def assert_same_files(expected, got, where=""):
    found = files_difference(expected, got)
    assert found is None, f"{where}{': ' if where else ''}{found}"


def png_size(path):
    """Width and height of a PNG whose every chunk is whole and has a valid CRC."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: no PNG signature")
    pos, chunks, size = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise AssertionError(f"{path}: chunk {kind!r} is cut short or corrupt")
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        chunks.append(kind)
        pos += 12 + length
    if not chunks or chunks[0] != b"IHDR" or chunks[-1] != b"IEND" or b"IDAT" not in chunks:
        raise AssertionError(f"{path}: chunks {chunks} are not those of a PNG image")
    return size


def png_dark(path, level=100):
    """Width, height and the set of (x, y) of the pixels darker than level (0..255)
    in every channel, of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise AssertionError(f"{path}: not an 8-bit RGB(A) PNG without interlacing")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    dark, previous, i = set(), bytearray(stride), 0
    for y in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = previous[x]
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                c = previous[x - bpp] if x >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(width):
            if max(line[x * bpp:x * bpp + 3]) < level:
                dark.add((x, y))
        previous = line
    return width, height, dark


def vertical_lines(dark, height, shortest):
    """x -> the runs (y0, y1) of dark pixels at that x at least shortest long."""
    columns = {}
    for x, y in dark:
        columns.setdefault(x, []).append(y)
    lines = {}
    for x, ys in columns.items():
        ys.sort()
        start = previous = ys[0]
        for y in ys[1:] + [None]:
            if y is not None and y == previous + 1:
                previous = y
                continue
            if previous - start + 1 >= shortest:
                lines.setdefault(x, []).append((start, previous))
            if y is not None:
                start = previous = y
    return lines


# The names the unittest-style test files use.
kRepo, kSweep, kPlot, kExample, kResultFiles = REPO, SWEEP, PLOT, EXAMPLE, RESULT_FILES
skipsFail, runTool, runPlain, resultFiles = skips_fail, run_tool, run_plain, result_files
indexRows, joblogSeqs = index_rows, joblog_seqs


def needEngine(case, available, why):
    if available:
        return
    if skips_fail():
        case.fail(f"{why} (skips count as failures here: CI or QV_NO_SKIP=1)")
    case.skipTest(why)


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
            plain = result_files(os.path.join(plainOut, row[0]))
            swept = result_files(os.path.join(sweptOut, row[0]))
            self.assertIn("Time.txt", plain, f"{row[0]}: the plain run wrote no Time.txt")
            found = files_difference(plain, swept)
            if found:
                self.fail(f"{row[0]}: {found}")
