"""tools/plot: a valid PNG of the asked size from the example run and from a
found limit cycle against its seed; errors as one line."""

import math
import os
import shutil
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from support import (ScratchCase, kExample, kPlot, kRepo, kSweep, needEngine, runPlain,  # noqa: E402
                     runTool)


def pngSize(path):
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


def plot(*args):
    return runTool(kPlot, *args)


class PlotTest(ScratchCase):

    def setUp(self):
        super().setUp()
        needEngine(self, shutil.which("gnuplot"), "gnuplot is not installed (package gnuplot-nox)")

    def exampleRun(self, tmax="240"):
        where = self.path("lightdark")
        shutil.copytree(kExample, where)
        self.assertEqual(runPlain(where, "clock", tmax), 0)
        return where

    def testExampleGivesPngOfTheAskedSize(self):
        where = self.exampleRun()
        for args, size in [([], (1200, 900)), (["--size", "640x480"], (640, 480)),
                           (["--codes", "1,10,8", "--size", "900x300"], (900, 300))]:
            with self.subTest(args=args):
                out = self.path("picture.png")
                done = plot(where, out, *args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(pngSize(out), size)
                os.remove(out)

    def testDefaultOutputBesideTheResults(self):
        where = self.exampleRun(tmax="48")
        done = plot(where)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(pngSize(os.path.join(where, "plot.png")), (1200, 900))

    def testReadmePictureIsThisOutput(self):
        committed = os.path.join(kRepo, "docs", "lightdark.png")
        out = self.path("lightdark.png")
        self.assertEqual(plot(self.exampleRun(), out).returncode, 0)
        self.assertEqual(pngSize(committed), pngSize(out))

    def cycleDir(self, seedDir=None):
        """A found cycle of period 24 in DIR; its seed in seedDir."""
        where = self.path("cycle")
        os.mkdir(where)
        for d, phase in ((where, 0.0), (seedDir, 0.7)):
            if d is None:
                continue
            os.makedirs(d, exist_ok=True)
            times = [24 * k / 96 for k in range(97)]
            with open(os.path.join(d, "Time.txt"), "w") as f:
                f.writelines(f"{t:f}\n" for t in times)
            with open(os.path.join(d, "Data.txt"), "w") as f:
                for t in times:
                    f.write("".join(f"{1 + math.sin(2 * math.pi * t / 24 + phase + c):f}\t"
                                    for c in range(12)) + "\n")
        with open(os.path.join(where, "clock.ops"), "w") as f:
            f.write("1 2 3 4 5 6 7 8 9 10 25 29\n")
        with open(os.path.join(where, "ReturnMsg.txt"), "w") as f:
            f.write("Limit cycle found successfully!")
        return where

    def testLimitCycleAgainstItsSeed(self):
        seed = self.path("seed")
        where = self.cycleDir(seed)
        alone = self.path("alone.png")
        done = plot(where, alone)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("no seed found", done.stderr)
        withSeed = self.path("with-seed.png")
        self.assertEqual(plot(where, withSeed, "--seed", seed).returncode, 0)
        self.assertEqual(pngSize(withSeed), (1200, 900))
        with open(alone, "rb") as a, open(withSeed, "rb") as b:
            self.assertNotEqual(a.read(), b.read(), "the seed was not drawn")
        # a sweep's variant keeps its seed in .inputs
        shutil.copytree(seed, os.path.join(where, ".inputs"))
        kept = self.path("kept.png")
        done = plot(where, kept)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("no seed found", done.stderr)
        with open(kept, "rb") as a, open(withSeed, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def testErrorsAreOneLine(self):
        where = self.exampleRun(tmax="24")
        cycle = self.cycleDir()
        for args, expected in [
            ([self.path("nowhere")], "not a directory"),
            ([self.scratch], "Time.txt: No such file or directory"),
            ([where, "--codes", "1,11"], "output code 11 is not recorded"),
            ([where, "--size", "12x9"], "--size 12x9: expected WxH"),
            ([where, "--seed", where], "does not say 'Limit cycle found successfully!'"),
            ([cycle, "--seed", self.path("nowhere")], "no Time.txt there"),
            ([where, self.path("no", "such", "p.png")], "the folder"),
        ]:
            with self.subTest(args=args):
                done = plot(*args)
                self.assertEqual(done.returncode, 2)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(expected, lines[0])


class SweepPictures(ScratchCase):
    """A sweep's variants overlaid, its summary against the scanned value, an actogram."""

    def setUp(self):
        super().setUp()
        needEngine(self, shutil.which("gnuplot"), "gnuplot is not installed (package gnuplot-nox)")
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed")

    def testSweepSummaryAndActogram(self):
        out = self.path("scan_a")    # an underscore in the name is text, not a subscript
        runTool(kSweep, "make", kExample, out, "--model", "clock", "--tmax", "240",
                "P1=0.9,1.1,1.3", check=True)
        runTool(kSweep, "run", out, "-j", "2", check=True)
        runTool(kSweep, "summary", out, check=True)
        for args, size in [([out], (1200, 900)),
                           ([out, "--codes", "1,25"], (1200, 900)),
                           ([os.path.join(out, "summary.tsv"), "--size", "800x600"], (800, 600)),
                           ([os.path.join(out, "summary.tsv"), "--y", "code5_amplitude"],
                            (1200, 900)),
                           ([os.path.join(out, "0002"), "--actogram", "--codes", "10"],
                            (1200, 900)),
                           ([os.path.join(out, "0002"), "--codes", "1,25,29"], (1200, 900))]:
            with self.subTest(args=args):
                picture = self.path("picture.png")
                done = plot(*args[:1], picture, *args[1:])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(pngSize(picture), size)
                os.remove(picture)
        done = plot(os.path.join(out, "summary.tsv"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(pngSize(os.path.join(out, "summary.png")), (1200, 900))
        for args, expected in [(["--y", "code7_speed"], "--y code7_speed: no such column"),
                               (["--x", "message"], "--x message: its values are not numbers")]:
            with self.subTest(args=args):
                done = plot(os.path.join(out, "summary.tsv"), *args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(expected, done.stderr)


if __name__ == "__main__":
    unittest.main()
