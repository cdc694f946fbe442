"""tools/sweep: making variants by every design, running them with the local
engine, GNU parallel and on a Slurm cluster that the test starts itself,
resuming an interrupted sweep, collecting and summing up the results."""

import hashlib
import itertools
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from support import (ScratchCase, indexRows, joblogSeqs, kExample, kRepo, kSweep,  # noqa: E402
                     needEngine, program, resultFiles, runPlain, runTool)

try:
    import h5py
except ImportError:
    h5py = None

kSlurmLocal = os.path.join(kRepo, "tools", "slurm-local")


def sweep(*args, **kw):
    return runTool(kSweep, *args, **kw)


def makeExample(out, *keys, tmax="48"):
    sweep("make", kExample, out, "--model", "clock", "--tmax", tmax, *keys, check=True)
    return indexRows(out)


class MakeErrors(ScratchCase):
    """Every error in a request is one line, and nothing is created."""

    kCases = [
        # (words, expected part of the message)
        (["Q3=1"], "Q3: unknown key"),
        (["foo.txt=x"], "foo.txt: unknown key"),
        (["P0=1"], "P0: position 0 is outside 1..50"),
        (["P51=1,2"], "P51: position 51 is outside 1..50"),
        (["y0=1"], "y0: position 0 is outside 1..12"),
        (["y13=0.5"], "y13: position 13 is outside 1..12"),
        (["P3="], "P3=: empty grid"),
        (["P3=6:2:0.5"], "P3=6:2:0.5: empty grid"),
        (["LD.txt=nowhere/*.txt"], "LD.txt=nowhere/*.txt: empty grid (no file matches)"),
        (["P1=0:1e7:1"], "P1=0:1e7:1: 10000001 variants, more than 1000000"),
        (["P1=0:1000:1", "y1=0:999:1"], "1001000 variants, more than 1000000"),
        (["P3=1:2:0"], "P3=1:2:0: the step of a grid must not be 0"),
        (["P3=1,,2"], "P3=1,,2: an empty value in the list"),
        (["relt=tight"], "relt=tight: 'tight' is not a number"),
        (["P3=1", "P3=2"], "P3: the key is given twice"),
        (["P3"], "P3: expected KEY=VALUES"),
        (["P1=1,2", "+P2=1,2,3"], "+P2=1,2,3: 3 values, but P1 has 2"),
        (["+P2=1,2"], "+P2=1,2: nothing before it to step together with"),
        (["P1=1,2", "+P1=3,4"], "P1: the key is given twice"),
        (["P1=0.5..2"], "P1=LOW..HIGH: a range needs --random N or --lhs N"),
        (["--lhs", "4"], "--lhs 4: no KEY=LOW..HIGH range to sample"),
        (["--random", "0", "P1=0..1"], "--random needs a whole number of at least 1"),
        (["--lhs", "4", "P1=2..1"], "P1=2..1: a range needs finite LOW < HIGH"),
        (["--lhs", "4", "P1=a..1"], "P1=a..1: a range is LOW..HIGH, two numbers"),
        (["--random", "4", "solver=a..b"], "solver=a..b: a range needs a numeric key"),
        (["--random", "4", "--lhs", "4", "P1=0..1"], "one sample per sweep"),
        (["--seed", "3", "P1=1,2"], "--seed: there is no --random or --lhs sample"),
        (["--random", "2000", "P1=0..1", "P2=0:999:1"], "2000000 variants, more than 1000000"),
        (["--repeat", "0", "P1=1"], "--repeat needs a whole number of at least 1"),
        (["--table", "nowhere.tsv"], "--table nowhere.tsv: not a file"),
        (["--frobnicate", "P1=1"], "make: unknown option '--frobnicate'"),
        # counts bounded before anything is built from them
        (["P1=0:1e999999:1"], "P1=0:1e999999:1: more than 1000000 variants"),
        (["P1=0:1:1e-999999"], "P1=0:1:1e-999999: more than 1000000 variants"),
        (["P1=0:1e9999999:1"], "P1=0:1e9999999:1: more than 1000000 variants"),
        (["--repeat", "9" * 5000, "P1=1"], "--repeat 99999999999999999999...: more than 1000000"),
        (["--random", "1000001", "P1=0..1"], "--random 1000001: more than 1000000"),
        (["--seed", "9" * 31, "--lhs", "3", "P1=0..1"],
         "--seed needs a whole number (of at most 30 digits)"),
    ]

    kTables = [
        # (table text, expected part of the message)
        ("P1\tP2\n1\t2\n3\n", "table.tsv:3: 1 values for 2 keys"),
        ("P1\tQ2\n1\t2\n", "Q2: unknown key"),
        ("P1\tP1\n1\t2\n", "P1: the key is given twice"),
        ("P1\trelt\n1\tloose\n", "table.tsv:2: relt: 'loose' is not a number"),
        ("P1\tLD.txt\n1\tnowhere.txt\n", "table.tsv:2: LD.txt: nowhere.txt is not a file"),
        ("P1\n", "no line of values after the header"),
        ("", "no header line naming the keys"),
    ]

    def testEachErrorInATableIsOneLineAndCreatesNothing(self):
        tables = tempfile.mkdtemp(prefix="quorvel_99-tables.")
        self.addCleanup(shutil.rmtree, tables)
        table = os.path.join(tables, "table.tsv")
        for text, expected in self.kTables:
            with self.subTest(table=text):
                with open(table, "w") as f:
                    f.write(text)
                done = sweep("make", kExample, self.path("out"), "--model", "clock",
                             "--tmax", "48", "--table", table)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(expected, done.stderr)
                self.assertEqual(os.listdir(self.scratch), [])

    def testEachErrorIsOneLineAndCreatesNothing(self):
        for words, expected in self.kCases:
            with self.subTest(words=[w[:40] for w in words]):
                out = self.path("out")
                done = sweep("make", kExample, out, "--model", "clock", "--tmax", "48", *words)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(expected, lines[0])
                self.assertEqual(os.listdir(self.scratch), [], "something was created")

    def testTableOfMoreLinesThanVariantsIsRefusedAsItIsRead(self):
        table = self.path("table.tsv")
        with open(table, "w") as f:
            f.write("P1\n" + "1\n" * 3_000_000)
        done = sweep("make", kExample, self.path("out"), "--model", "clock", "--tmax", "48",
                     "--table", table)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.splitlines(), [
            f"sweep: --table {table}: more than 1000000 lines of values, more than 1000000 "
            f"variants"])
        self.assertEqual(os.listdir(self.scratch), ["table.tsv"])

    def testExistingOutIsLeftAlone(self):
        out = self.path("out")
        os.mkdir(out)
        with open(os.path.join(out, "keep"), "w") as f:
            f.write("mine")
        done = sweep("make", kExample, out, "--model", "clock", "--tmax", "48", "P1=1,2")
        self.assertEqual(done.returncode, 2)
        self.assertIn("exists already", done.stderr)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["out"])
        self.assertEqual(os.listdir(out), ["keep"])

    def testOutInsideTheTemplateIsRefused(self):
        template = self.path("template")
        shutil.copytree(kExample, template)
        done = sweep("make", template, os.path.join(template, "out"), "--model", "clock",
                     "--tmax", "48", "P1=1,2")
        self.assertEqual(done.returncode, 2)
        self.assertIn("must not lie inside the template", done.stderr)
        self.assertEqual(sorted(os.listdir(template)), sorted(os.listdir(kExample)))

    def testModelAndTmaxAreNeeded(self):
        for words, expected in [
            (["--tmax", "48"], "no model name"),
            (["--model", "clock"], "no tmax"),
            (["--model", "nosuch", "--tmax", "48"], "the template has no nosuch.ops"),
        ]:
            with self.subTest(words=words):
                done = sweep("make", kExample, self.path("out"), *words, "P1=1")
                self.assertEqual(done.returncode, 2)
                self.assertIn(expected, done.stderr)
                self.assertEqual(os.listdir(self.scratch), [])


class RunErrors(ScratchCase):
    """A request run cannot carry out is one line, and nothing runs."""

    def testEachErrorIsOneLine(self):
        out = self.path("out")
        makeExample(out, "P1=1")
        share = 100 * (1024 // cores() + 1)
        for words, expected in [
            (["-j", "100000"], "-j 100000: 100000 runs at once, more than 1024"),
            (["-j", f"{share}%"], f"-j {share}%: {share * cores() // 100} runs at once, more "
                                  f"than 1024"),
            (["-j", "0"], "-j 0: give a number of runs at once, or a share of the cores as P%"),
            (["-j", "9" * 5000], "-j " + "9" * 40 + ": give a number of runs at once, or a "
                                 "share of the cores as P%"),
            (["--engine", "ssh"], "--engine ssh: local or parallel"),
        ]:
            with self.subTest(words=words[:1] + [w[:20] for w in words[1:]]):
                done = sweep("run", out, *words)
                self.assertEqual(done.stderr.splitlines(), [f"sweep: {expected}"])
                self.assertEqual(done.returncode, 2)
                self.assertEqual(finished(out, indexRows(out)), set())


class MakeVariants(ScratchCase):
    """What make writes into each variant and into the index."""

    def template(self, settings="solver=ode45\nrelt=1e-6\nabst=1e-9\nmaxStep=1\nrefine=1\n"):
        t = self.path("template")
        shutil.copytree(kExample, t)
        with open(os.path.join(t, "Settings.txt"), "w", newline="") as f:
            f.write(settings)
        return t

    def read(self, *names):
        with open(self.path(*names), newline="") as f:
            return f.read()

    def testProductOfGridListAndSettingInIndexOrder(self):
        rows = makeExample(self.path("out"), "P3=2:3:0.5", "y1=0.1,0.2", "relt=1e-8")
        self.assertEqual([r[3:] for r in rows], [
            ["2.0", "0.1", "1e-8"], ["2.0", "0.2", "1e-8"],
            ["2.5", "0.1", "1e-8"], ["2.5", "0.2", "1e-8"],
            ["3.0", "0.1", "1e-8"], ["3.0", "0.2", "1e-8"]])
        self.assertEqual([r[:3] for r in rows][0], ["0001", "clock", "48"])
        self.assertEqual(self.read("out", "index.tsv").splitlines()[0],
                         "dir\tmodel\ttmax\tP3\ty1\trelt")
        params = self.read("out", "0003", "Params.txt").split()
        base = self.read_example("Params.txt").split()
        self.assertEqual(params[:2] + params[3:], base[:2] + base[3:])
        self.assertEqual(params[2], "2.5")
        self.assertEqual(self.read("out", "0004", "States.txt").split()[0], "0.2")
        self.assertIn("relt=1e-8\n", self.read("out", "0004", "Settings.txt"))
        self.assertNotIn("relt=1e-6", self.read("out", "0004", "Settings.txt"))
        for row in rows:
            self.assertEqual(resultFiles(self.path("out", row[0])),
                             resultFiles(self.path("out", row[0], ".inputs")))

    def read_example(self, name):
        with open(os.path.join(kExample, name)) as f:
            return f.read()

    def testSettingKeepsLineEndsAndIsAppendedWhenAbsent(self):
        t = self.template("solver=ode45\r\nrelt=1e-6\r\nrelt=1e-5\r\nabst=1e-9")
        sweep("make", t, self.path("out"), "--model", "clock", "--tmax", "24",
              "relt=1e-7", "refine=4", check=True)
        self.assertEqual(self.read("out", "0001", "Settings.txt"),
                         "solver=ode45\r\nrelt=1e-7\r\nrelt=1e-7\r\nabst=1e-9\r\nrefine=4\r\n")

    def testWholeFilesReplacedOnePerVariantWithRunArgs(self):
        t = self.template()
        with open(os.path.join(t, "run.args"), "w") as f:
            f.write("--model clock --tmax 72\n")
        os.mkdir(self.path("schedules"))
        for name, text in (("b.txt", "0 1\n8 0\n"), ("a.txt", "0 1\n16 0\n")):
            with open(self.path("schedules", name), "w") as f:
                f.write(text)
        pattern = self.path("schedules", "*.txt")
        sweep("make", t, self.path("out"), f"LD.txt={pattern}", "tmax=24,48", check=True)
        rows = indexRows(self.path("out"))
        self.assertEqual([(r[2], os.path.basename(r[3])) for r in rows],
                         [("24", "a.txt"), ("48", "a.txt"), ("24", "b.txt"), ("48", "b.txt")])
        self.assertEqual(self.read("out", "0003", "LD.txt"), "0 1\n8 0\n")
        self.assertFalse(os.path.exists(self.path("out", "0001", "run.args")))

    def testPositionBeyondTheTemplatesNumbers(self):
        t = self.template()
        with open(os.path.join(t, "Params.txt"), "w") as f:
            f.write("1 2 3\n")
        done = sweep("make", t, self.path("out"), "--model", "clock", "--tmax", "24", "P4=1")
        self.assertEqual(done.returncode, 2)
        self.assertIn("P4: ", done.stderr)
        self.assertIn("holds only 3 numbers", done.stderr)
        self.assertFalse(os.path.exists(self.path("out")))


    def testProvenanceNamesTheProgramTemplateAndEveryInput(self):
        out = self.path("out")
        rows = makeExample(out, "P3=2,3", "LD.txt=" + os.path.join(kExample, "LD.txt"))
        with open(self.path("out", "provenance.json")) as f:
            made = json.load(f)
        version = subprocess.run([program(), "--version"], capture_output=True, text=True)
        self.assertEqual(made["version"], version.stdout.strip())
        self.assertEqual(made["program"], program())
        self.assertEqual(made["made"]["command"][1:4], ["make", kExample, out])
        for name in os.listdir(kExample):
            with open(os.path.join(kExample, name), "rb") as f:
                self.assertEqual(made["template_sha256"][name], hashlib.sha256(f.read()).hexdigest())
        check = subprocess.run(["sha256sum", "--check", "--quiet", "inputs.sha256"], cwd=out,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(self.path("out", "inputs.sha256")) as f:
            listed = sorted(line.split("  ")[1] for line in f.read().splitlines())
        self.assertEqual(listed, sorted(f"{r[0]}/.inputs/{name}" for r in rows
                                        for name in os.listdir(kExample)))


class Designs(ScratchCase):
    """The variants of each design against their hand-made list."""

    def index(self, *words, tmax="24"):
        out = self.path("out")
        sweep("make", kExample, out, "--model", "clock", "--tmax", tmax, *words, check=True)
        with open(os.path.join(out, "index.tsv")) as f:
            lines = [line.split("\t") for line in f.read().splitlines()]
        shutil.rmtree(out)
        return lines[0], [line[2:] for line in lines[1:]]

    def testZippedKeysStepTogetherInsideTheProduct(self):
        header, rows = self.index("y1=0.1,0.2", "P1=1:3:1", "+P2=10,20,30", "+relt=1e-6,1e-7,1e-8")
        self.assertEqual(header, ["dir", "model", "tmax", "y1", "P1", "P2", "relt"])
        self.assertEqual(rows, [["24", y, p1, p2, r] for y in ("0.1", "0.2")
                                for p1, p2, r in (("1", "10", "1e-6"), ("2", "20", "1e-7"),
                                                  ("3", "30", "1e-8"))])

    def testTableLinesAreVariantsAndCombineWithOtherFactors(self):
        schedule = self.path("ld.txt")
        with open(schedule, "w") as f:
            f.write("0 1\n6 0\n")
        table = self.path("points.tsv")
        with open(table, "w", newline="") as f:
            f.write(f"P3\ttmax\tLD.txt\r\n4.5\t48\t{schedule}\r\n5\t72\t{schedule}\r\n\r\n")
        header, rows = self.index("--table", table, "solver=ode45,ode23", "--repeat", "2")
        self.assertEqual(header, ["dir", "model", "tmax", "P3", "LD.txt", "solver", "repeat"])
        self.assertEqual(rows, [[t, p, schedule, s, r] for p, t in (("4.5", "48"), ("5", "72"))
                                for s in ("ode45", "ode23") for r in ("1", "2")])
        out = self.path("files")
        sweep("make", kExample, out, "--model", "clock", "--table", table, check=True)
        with open(os.path.join(out, "0002", "LD.txt")) as f:
            self.assertEqual(f.read(), "0 1\n6 0\n")
        with open(os.path.join(out, "0002", "Params.txt")) as f:
            self.assertEqual(f.read().split()[2], "5")

    def testRandomSampleIsReproducibleUniformAndDocumented(self):
        words = ["--random", "200", "--seed", "42", "P1=0.5..1.5", "y2=-1..0", "tmax=24,48"]
        header, rows = self.index(*words)
        self.assertEqual(header, ["dir", "model", "tmax", "P1", "y2"])
        self.assertEqual(self.index(*words), (header, rows))
        self.assertNotEqual(self.index(*(words[:3] + ["43"] + words[4:]))[1], rows)
        # sample by sample, key by key, from random.Random(seed).random()
        draw = random.Random(42).random
        expected = []
        for _ in range(200):
            p1, y2 = 0.5 + draw(), -1 + draw()
            expected += [["24", repr(p1), repr(y2)], ["48", repr(p1), repr(y2)]]
        self.assertEqual(rows, expected)
        self.assertEqual(self.index(*[w for w in words if w not in ("--seed", "42")])[1],
                         self.index(*(words[:3] + ["1"] + words[4:]))[1], "the seed is 1 by default")

    def testLatinHypercubeHasOneSampleInEveryStratumOfEveryKey(self):
        n = 50
        header, rows = self.index("--lhs", str(n), "--seed", "7", "P1=0.5..1.5", "P4=2..12",
                                  "relt=1e-6", "--repeat", "2")
        self.assertEqual(header, ["dir", "model", "tmax", "P1", "P4", "relt", "repeat"])
        self.assertEqual(len(rows), 2 * n)
        samples = [(float(r[1]), float(r[2])) for r in rows[::2]]
        self.assertEqual(rows[1::2], [r[:-1] + ["2"] for r in rows[::2]])
        for k, (lo, hi) in enumerate(((0.5, 1.5), (2.0, 12.0))):
            strata = sorted(math.floor((s[k] - lo) / (hi - lo) * n) for s in samples)
            self.assertEqual(strata, list(range(n)), f"key {k}")
        self.assertEqual(len({s[0] for s in samples}), n)
        self.assertNotEqual([s[0] for s in samples], sorted(s[0] for s in samples))


def cores():
    return len(os.sched_getaffinity(0))


def loggingProgram(where):
    """A program that notes each run's directory in where/runs.log, then is quorvel_99."""
    path = os.path.join(where, "logging-quorvel_99")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n[ "$1" = --version ] || echo "$PWD" >> {where}/runs.log\n'
                f'exec {program()} "$@"\n')
    os.chmod(path, 0o755)
    return path


def loggedRuns(where):
    path = os.path.join(where, "runs.log")
    if not os.path.isfile(path):
        return []
    with open(path) as f:
        return [os.path.basename(line) for line in f.read().splitlines()]


def finished(out, rows):
    return {r[0] for r in rows if os.path.isfile(os.path.join(out, r[0], ".exit"))}


# A folder name that a shell would change or run: quotes, spaces, a command
# substitution both ways, % (Slurm's file name patterns) and # (a comment).
kHostileName = 'it\'s "a" $(echo INJECTED >&2) `echo INJECTED >&2` 50%x #1'


def fakeSsh(where):
    """An ssh stand-in for GNU parallel: it runs the words after the host with
    sh -c, joined by spaces, as sshd gives them to the remote login shell."""
    path = os.path.join(where, "fake-ssh")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  case "$1" in\n'
                '    -o|-l|-p) shift 2 ;;\n    -*) shift ;;\n    *) shift; break ;;\n'
                '  esac\ndone\n[ "$1" = -- ] && shift\n'
                f'echo "$*" >> {where}/ssh.log\nexec /bin/sh -c "$*"\n')
    os.chmod(path, 0o755)
    return path


def slowProgram(where, seconds=0.2):
    """A program that waits before each run, then is quorvel_99."""
    path = os.path.join(where, "slow-quorvel_99")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\n[ "$1" = --version ] || sleep {seconds}\nexec {program()} "$@"\n')
    os.chmod(path, 0o755)
    return path


class Engines(ScratchCase):
    """Sweeps run by the local engine and by GNU parallel give the results of plain
    runs, byte for byte, and resume with exactly the variants that had not finished."""

    def setUp(self):
        super().setUp()
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed (package parallel)")

    def testEveryEngineAndGroupingEqualsPlainRuns(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.02", "P3=3.5,4,4.5,5,5.5,6,6.5,7,7.5,8")
        self.assertEqual(len(rows), 210)
        plain = self.plainCopy(out)
        for how in (["-j", str(cores())], ["-j", "3", "--engine", "parallel"],
                    ["--engine", "parallel", "--per-job", "7"]):
            with self.subTest(how=how):
                if os.path.exists(os.path.join(out, "joblog")):
                    os.remove(os.path.join(out, "joblog"))
                done = sweep("run", out, *how, check=True)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(sorted(joblogSeqs(out)), list(range(1, 211)))
                self.assertSameResults(plain, out, rows)
        done = sweep("run", out, check=True)
        self.assertEqual(done.stdout.strip(),
                         f"210 of 210 already done (delete {os.path.abspath(out)}/joblog to run again)")
        self.assertEqual(len(joblogSeqs(out)), 210, "a finished sweep ran again")
        sweep("summary", out, "--no-rhythm", check=True)
        with open(os.path.join(out, "summary.tsv")) as f:
            summary = [line.split("\t") for line in f.read().splitlines()]
        self.assertEqual(summary[0][:8], ["dir", "model", "tmax", "P1", "P3", "status",
                                          "message", "rows"])
        self.assertEqual(summary[0][8:], [f"code{c}" for c in (*range(1, 11), 25, 29)])
        for line, row in zip(summary[1:], rows):
            data = resultFiles(os.path.join(out, row[0]))["Data.txt"].decode().splitlines()
            self.assertEqual(line[:5], row)
            self.assertEqual(line[5:8], ["0", "", str(len(data))])
            self.assertEqual(line[8:], data[-1].split())

    def interrupt(self, out, how, engine, after):
        """Starts run, stops it when `after` runs have begun; the runs begun."""
        logged = loggingProgram(self.scratch)
        runner = subprocess.Popen([kSweep, "run", out, "-j", "2", *engine],
                                  start_new_session=True, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, QUORVEL_99=logged))
        deadline = time.monotonic() + 60
        while len(loggedRuns(self.scratch)) < after and runner.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the sweep did not start")
            time.sleep(0.005)
        if how == "term":
            # what a scheduler or a shutdown sends: the runs under way end, no more start
            runner.send_signal(signal.SIGTERM)
        else:
            # a crash of the whole session: every process at once, runs cut short
            os.killpg(runner.pid, signal.SIGKILL)
        runner.wait(timeout=60)
        waitForNoRunIn(out)
        return loggedRuns(self.scratch)

    def testInterruptedSweepResumesWithExactlyTheVariantsNotFinished(self):
        for engine in ([], ["--engine", "parallel", "--per-job", "8"]):
            for how in ("term", "kill"):
                with self.subTest(engine=engine, how=how):
                    out = self.path(f"out-{how}-{len(engine)}")
                    rows = makeExample(out, "P1=0.8:1.2:0.004", tmax="240")
                    plain = self.plainCopy(out)
                    first = self.interrupt(out, how, engine, after=20)
                    self.assertGreaterEqual(len(first), 20)
                    done = finished(out, rows)
                    self.assertLess(len(done), len(rows), "the sweep ended before it was stopped")
                    self.assertEqual(len(set(first)), len(first), "a variant ran twice")
                    if how == "term":
                        self.assertEqual(done, set(first), "a run was cut short")
                    os.remove(os.path.join(self.scratch, "runs.log"))
                    logged = loggingProgram(self.scratch)
                    sweep("run", out, *engine, env={"QUORVEL_99": logged}, check=True)
                    self.assertEqual(sorted(loggedRuns(self.scratch)),
                                     sorted({r[0] for r in rows} - done))
                    self.assertSameResults(plain, out, rows)
                    os.remove(os.path.join(self.scratch, "runs.log"))
                    shutil.rmtree(plain)

    def testRunAgainAfterTheJoblogIsDeletedRunsEveryVariantFromItsInputs(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.05")
        plain = self.plainCopy(out)
        sweep("run", out, check=True)
        os.remove(os.path.join(out, "joblog"))
        logged = loggingProgram(self.scratch)
        sweep("run", out, "--engine", "parallel", env={"QUORVEL_99": logged}, check=True)
        self.assertEqual(sorted(loggedRuns(self.scratch)), [r[0] for r in rows])
        self.assertSameResults(plain, out, rows)
        with open(os.path.join(out, "provenance.json")) as f:
            runs = json.load(f)["runs"]
        self.assertEqual([r["engine"] for r in runs], ["local", "parallel"])
        self.assertEqual([r["program"] for r in runs], [program(), logged])

    def testFailedRunIsReportedAndTheOthersGoOn(self):
        out = self.path("out")
        rows = makeExample(out, "solver=ode45,ode99,ode23", "P1=1,1.1")
        done = sweep("run", out)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(sorted(joblogSeqs(out)), list(range(1, 7)))
        for row in rows:
            with open(os.path.join(out, row[0], ".exit")) as f:
                status = f.read().strip()
            self.assertEqual(status, "1" if row[3] == "ode99" else "0", row)
        self.assertIn("failed: 0003: ", done.stderr)
        self.assertIn("2 of 6 runs failed", done.stderr)
        again = sweep("run", out)
        self.assertEqual(again.returncode, 1)
        self.assertIn("6 of 6 already done", again.stdout)
        self.assertIn("2 of 6 runs failed", again.stderr)
        sweep("summary", out, check=True)
        with open(os.path.join(out, "summary.tsv")) as f:
            summary = [line.split("\t") for line in f.read().splitlines()[1:]]
        failed = [s for s in summary if s[5] != "0"]
        self.assertEqual([s[0] for s in failed], ["0003", "0004"])
        self.assertTrue(all("ode99" in s[6] for s in failed), failed)

    def testPathsWithShellCharactersArePassedAsTheyAre(self):
        """The sweep's folder and the program under a name full of shell syntax:
        every engine runs every variant there, and no shell runs any of it."""
        hostile = self.path(kHostileName)
        os.mkdir(hostile)
        linked = os.path.join(hostile, "quorvel_99")
        os.symlink(program(), linked)
        env = {"QUORVEL_99": linked, "PARALLEL_SSH": fakeSsh(self.scratch)}
        for n, how in enumerate(([], ["--engine", "parallel", "--per-job", "2"],
                                 ["--sshlogin", "2/node1", "--per-job", "2"])):
            with self.subTest(how=how):
                out = os.path.join(hostile, f"out {n}")
                rows = makeExample(out, "P1=0.9:1.1:0.05")
                plain = self.plainCopy(out)
                done = sweep("run", out, *how, env=env)
                self.assertNotIn("INJECTED", done.stderr)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(finished(out, rows), {r[0] for r in rows})
                self.assertSameResults(plain, out, rows)
        with open(os.path.join(self.scratch, "ssh.log")) as f:
            self.assertEqual(len(f.read().splitlines()), 3, "the jobs did not go through ssh")

    def testSecondRunIsRefusedWhileTheFirstHoldsTheSweep(self):
        """A second run (or a submission) of a sweep being run refuses at once,
        naming the run that holds it; a run killed with all its processes leaves
        no lock behind."""
        slow = slowProgram(self.scratch)
        env = dict(os.environ, QUORVEL_99=slow)
        for engine in ([], ["--engine", "parallel", "--per-job", "2"]):
            with self.subTest(engine=engine):
                out = self.path(f"out-{len(engine)}")
                rows = makeExample(out, "P1=0.8:1.2:0.02")
                first = subprocess.Popen([kSweep, "run", out, "-j", "2", *engine],
                                         start_new_session=True, env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while not os.path.exists(os.path.join(out, "joblog")):
                    self.assertLess(time.monotonic(), deadline, "the first run did not start")
                    time.sleep(0.01)
                for verb in ("run", "slurm"):
                    started = time.monotonic()
                    second = sweep(verb, out, env={"QUORVEL_99": slow})
                    self.assertEqual(second.returncode, 2)
                    self.assertLess(time.monotonic() - started, 10, "the second did not refuse at once")
                    lines = second.stderr.splitlines()
                    self.assertEqual(len(lines), 1, second.stderr)
                    self.assertRegex(lines[0], "^" + re.escape(
                        f"sweep: {os.path.abspath(out)}: in use by tools/sweep run (pid "
                        f"{first.pid} on {os.uname().nodename}, started ") +
                        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\); run again when it has ended$")
                self.assertIsNone(first.poll(), "the first run ended before the second started")
                os.killpg(first.pid, signal.SIGKILL)
                first.wait(timeout=60)
                waitForNoRunIn(out)
                self.assertLess(len(finished(out, rows)), len(rows))
                sweep("run", out, *engine, check=True)
                self.assertEqual(finished(out, rows), {r[0] for r in rows})

    def testVariantThatCannotRunIsNamedAndTheOthersGoOn(self):
        for how in (["-j", "1"], ["-j", "1", "--engine", "parallel", "--per-job", "3"]):
            with self.subTest(how=how):
                out = self.path(f"out-{len(how)}")
                rows = makeExample(out, "P1=1:1.5:0.1", tmax="24")
                shutil.rmtree(os.path.join(out, "0002", ".inputs"))
                done = sweep("run", out, *how)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(finished(out, rows), {r[0] for r in rows} - {"0002"})
                where = os.path.join(os.path.abspath(out), "0002")
                self.assertEqual(done.stderr.splitlines(), [
                    f"{where}: not run: {where}/.inputs: the variant's kept inputs are missing",
                    "not finished: 0002 (no exit status; run again to retry it)",
                    "1 of 6 variants did not finish"])


def holdsFile(pid, path):
    try:
        return any(os.path.realpath(f"/proc/{pid}/fd/{fd}") == path
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def waitForNoRunIn(out):
    """Runs orphaned by a killed sweep end on their own within moments: no process
    works in a variant or holds the sweep's lock (GNU parallel's jobs do)."""
    deadline = time.monotonic() + 30
    top = os.path.realpath(out)
    lock = os.path.join(top, ".lock")
    while time.monotonic() < deadline:
        busy = False
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    busy |= os.path.realpath(f"/proc/{entry}/cwd").startswith(top + "/")
                except OSError:
                    pass
                busy = busy or holdsFile(entry, lock)
        if not busy:
            return
        time.sleep(0.05)
    raise AssertionError(f"runs still going on in {out}")


class Collect(ScratchCase):
    """results.h5 and results.tsv hold every value of the text files, and every
    variant that cannot be collected with its problem."""

    kCodes = [*range(1, 11), 25, 29]

    def setUp(self):
        super().setUp()
        needEngine(self, h5py is not None, "h5py is not installed (package python3-h5py)")

    def template(self):
        """The example with every optional result file: two light values per
        entry (LD.txt), temperatures, Vern.txt and a parameter perturbation
        (ParamVals.txt)."""
        t = self.path("template")
        shutil.copytree(kExample, t)
        with open(os.path.join(kExample, "LD.txt")) as f:
            light = "".join(f"{line.strip()} 0.5\n" for line in f)
        for name, text in (("LD.txt", light), ("Temp.txt", "0 20\n12 25\n"),
                           ("Vern.txt", "any text\n"), ("clock.pmpt", "3 10 20 1.5 f\n")):
            with open(os.path.join(t, name), "w") as f:
                f.write(text)
        return t

    def assertGroupHoldsTheFiles(self, group, where):
        files = resultFiles(where)
        self.assertEqual(sorted(group), ["data", "light", "paramvals", "temperature", "time"])
        text = [line.split() for line in files["Data.txt"].decode().splitlines()]
        self.assertEqual(group["data"].shape, (len(text), 12))
        self.assertSameRows(group["data"][()].tolist(),
                            [[float(v) for v in line] for line in text], f"{where}: data")
        self.assertEqual(list(group["data"].attrs["codes"]), self.kCodes)
        for name, file in (("time", "Time.txt"), ("light", "LD.txt"),
                           ("temperature", "Temp.txt")):
            self.assertSameRows(group[name][()].tolist(),
                                [float(v) for v in files[file].decode().split()],
                                f"{where}: {name}")
        first, *values = files["ParamVals.txt"].decode().splitlines()
        self.assertEqual(list(group.attrs["paramvals_params"]),
                         [int(float(p)) for p in first.split()])
        self.assertSameRows(group["paramvals"][()].tolist(),
                            [[float(v) for v in line.split()] for line in values],
                            f"{where}: paramvals")
        self.assertEqual(group.attrs["vern"], files["Vern.txt"].decode())

    def expectedTsv(self, out, rows):
        """results.tsv's lines as the text files give them, one at a time."""
        codes = [str(c) for c in self.kCodes]
        for row in rows:
            where = os.path.join(out, row[0])
            with open(os.path.join(where, ".exit")) as f:
                status = f.read().strip()
            if status != "0":
                with open(os.path.join(where, "ReturnMsg.txt")) as f:
                    yield row + ["", "", "", status, f.read()]
                continue
            files = resultFiles(where)
            for t, line in zip(files["Time.txt"].decode().split(),
                               files["Data.txt"].decode().splitlines()):
                for c, v in zip(codes, line.split()):
                    yield row + [t, c, v, "0", ""]

    def tsvLines(self, out):
        with open(os.path.join(out, "results.tsv")) as f:
            for line in f:
                yield line.rstrip("\n").split("\t")

    def testEveryValueOfTheResultsFileEqualsTheTextFiles(self):
        out = self.path("out")
        sweep("make", self.template(), out, "--model", "clock", "--tmax", "30",
              "solver=ode45,ode99", "P1=1,1.1", "--repeat", "2", check=True)
        rows = indexRows(out)
        sweep("run", out)
        done = sweep("collect", out, check=True)
        self.assertIn("8 variants (8 run)", done.stdout)
        with open(os.path.join(out, "provenance.json")) as f:
            provenance = json.load(f)
        sums = {}
        with open(os.path.join(out, "inputs.sha256")) as f:
            for line in f.read().splitlines():
                digest, name = line.split("  ")
                sums.setdefault(name.split("/")[0], {})[name.split("/")[-1]] = digest
        with h5py.File(os.path.join(out, "results.h5"), "r") as f:
            self.assertEqual(json.loads(f.attrs["provenance"]), provenance)
            self.assertEqual(f.attrs["version"], provenance["version"])
            index = f["index"][()]
            self.assertEqual([x.decode() for x in index["dir"]], [r[0] for r in rows])
            self.assertEqual(list(index["P1"]), [float(r[4]) for r in rows])
            self.assertEqual([x.decode() for x in index["solver"]], [r[3] for r in rows])
            for n, row in enumerate(rows):
                where = os.path.join(out, row[0])
                group = f[row[0]]
                status = 1 if row[3] == "ode99" else 0
                self.assertEqual(index["status"][n], status)
                self.assertEqual(group.attrs["status"], status)
                self.assertEqual((group.attrs["model"], group.attrs["tmax"], group.attrs["P1"],
                                  group.attrs["solver"], group.attrs["repeat"]),
                                 ("clock", 30.0, float(row[4]), row[3], float(row[5])))
                self.assertEqual(dict(zip(group.attrs["inputs"], group.attrs["inputs_sha256"])),
                                 sums[row[0]])
                if status:
                    with open(os.path.join(where, "ReturnMsg.txt")) as m:
                        self.assertEqual(group.attrs["message"], m.read())
                    self.assertEqual(list(group), [])
                    continue
                self.assertGroupHoldsTheFiles(group, where)
        sweep("collect", out, "--format", "tsv", check=True)
        lines = self.tsvLines(out)
        self.assertEqual(next(lines), ["dir", "model", "tmax", "solver", "P1", "repeat",
                                       "time", "code", "value", "status", "message"])
        self.assertSameRows(lines, self.expectedTsv(out, rows), "results.tsv")

    def testLongRunsAreCollectedWhole(self):
        """Runs of 24000 h: the files read in several blocks of lines (1 MiB) and
        the numbers copied in several blocks (4 MiB)."""
        out = self.path("out")
        sweep("make", self.template(), out, "--model", "clock", "--tmax", "24000",
              "P1=1,1.1", check=True)
        rows = indexRows(out)
        sweep("run", out, check=True)
        for row in rows:
            data = os.path.join(out, row[0], "Data.txt")
            self.assertGreater(os.path.getsize(data), 2 << 20)
            with open(data) as f:
                self.assertGreater(8 * 12 * len(f.read().splitlines()), 4 << 20)
        sweep("collect", out, check=True)
        with h5py.File(os.path.join(out, "results.h5"), "r") as f:
            for row in rows:
                self.assertGroupHoldsTheFiles(f[row[0]], os.path.join(out, row[0]))
        sweep("collect", out, "--format", "tsv", check=True)
        lines = self.tsvLines(out)
        next(lines)
        self.assertSameRows(lines, self.expectedTsv(out, rows), "results.tsv")

    def testCollectsAtOnceEachWriteAWholeFile(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.01", tmax="240")
        sweep("run", out, check=True)
        collects = [subprocess.Popen([kSweep, "collect", out], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True) for _ in range(3)]
        for collect in collects:
            self.assertEqual(collect.communicate(timeout=120)[1], "")
            self.assertEqual(collect.returncode, 0)
        self.assertEqual([n for n in os.listdir(out) if "results" in n], ["results.h5"])
        with h5py.File(os.path.join(out, "results.h5"), "r") as f:
            self.assertEqual(len(f["index"]), len(rows))
            for row in rows:
                with open(os.path.join(out, row[0], "Time.txt")) as t:
                    self.assertEqual(f[row[0]]["time"].shape, (len(t.read().split()),))

    # How a variant's files are garbled, and the problem collect records.
    kGarbled = [
        (".exit", lambda text: "garbage\n", ".exit holds 'garbage\\n', not an exit status"),
        (".exit", lambda text: "", ".exit holds '', not an exit status"),
        ("Time.txt", None, "exit status 0, but there is no Time.txt"),
        ("Data.txt", None, "exit status 0, but there is no Data.txt"),
        ("Data.txt", lambda text: "".join(text.splitlines(True)[:4]) +
         "\t".join(text.splitlines()[4].split()[:5]),
         "Data.txt line 5 holds 5 numbers where the lines before hold 12"),
        ("Data.txt", lambda text: "".join(text.splitlines(True)[:10]),
         "Data.txt holds 10 rows where Time.txt holds {rows}"),
        ("Data.txt", lambda text: text[:-1],
         "Data.txt: its last line has no line end (the file is cut short)"),
        ("Data.txt", lambda text: text.replace("\n0.", "\n0.5x", 3).replace("\n0.5x", "\n0.", 2),
         "Data.txt line 4: '0.5x{tail}' is not a number"),
        ("Time.txt", lambda text: text.replace("\n", "\n\n", 1), "Time.txt line 2 is empty"),
        ("LD.txt", lambda text: "".join(text.splitlines(True)[:7]),
         "LD.txt holds 7 rows where Time.txt holds {rows}"),
        ("ParamVals.txt", lambda text: "".join(text.splitlines(True)[:4]),
         "ParamVals.txt holds 3 rows where Time.txt holds {rows}"),
    ]

    def testAVariantThatCannotBeCollectedIsRecordedWithItsProblem(self):
        """Every garbled variant gets status -2 and its problem as message, in
        results.h5 and results.tsv, and one line on standard error; the others
        are collected; no temporary file stays; collect ends with status 1."""
        out = self.path("out")
        sweep("make", self.template(), out, "--model", "clock", "--tmax", "30",
              f"P1=1:{1 + len(self.kGarbled) / 100}:0.01", check=True)
        rows = indexRows(out)
        self.assertEqual(len(rows), len(self.kGarbled) + 1)
        sweep("run", out, check=True)
        problems = []
        for row, (name, garble, problem) in zip(rows, self.kGarbled):
            where = os.path.join(out, row[0])
            with open(os.path.join(where, "Time.txt")) as f:
                times = len(f.read().splitlines())
            with open(os.path.join(where, "Data.txt")) as f:
                tail = f.read().split("\n")[3].split()[0][2:]
            path = os.path.join(where, name)
            with open(path, newline="") as f:
                text = f.read()
            os.unlink(path)
            if garble:
                with open(path, "w", newline="") as f:
                    f.write(garble(text))
            problems.append(problem.format(rows=times, tail=tail))
        expected = [f"not collected: {row[0]}: {p}" for row, p in zip(rows, problems)] + [
            f"{len(problems)} of {len(rows)} variants could not be collected (status -2, the "
            f"problem as message)"]
        for form, target in (("hdf5", "results.h5"), ("tsv", "results.tsv")):
            with self.subTest(form=form):
                before = os.listdir(out)
                done = sweep("collect", out, "--format", form)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, f"{len(rows)} variants ({len(rows)} run) in "
                                              f"{os.path.join(out, target)}\n")
                self.assertEqual(done.stderr.splitlines(), expected)
                self.assertEqual(sorted(os.listdir(out)), sorted(before + [target]))
        with h5py.File(os.path.join(out, "results.h5"), "r") as f:
            self.assertEqual(list(f["index"]["status"]), [-2] * len(problems) + [0])
            for row, problem in zip(rows, problems):
                self.assertEqual((f[row[0]].attrs["status"], f[row[0]].attrs["message"]),
                                 (-2, problem))
                self.assertEqual(list(f[row[0]]), [])
            self.assertGroupHoldsTheFiles(f[rows[-1][0]], os.path.join(out, rows[-1][0]))
        lines = self.tsvLines(out)
        next(lines)
        garbled = [row + ["", "", "", "-2", p] for row, p in zip(rows, problems)]
        self.assertSameRows(lines, itertools.chain(garbled, self.expectedTsv(out, rows[-1:])),
                            "results.tsv")


class SlurmArrayScript(ScratchCase):
    """What slurm hands to sbatch, and its tasks run by hand as Slurm would."""

    def fakeSbatch(self):
        bin = self.path("bin")
        os.mkdir(bin)
        with open(os.path.join(bin, "sbatch"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {self.path("sbatch.args")}\n'
                    'echo "Submitted batch job 7"\n')
        os.chmod(os.path.join(bin, "sbatch"), 0o755)
        return {"PATH": bin + os.pathsep + os.environ["PATH"]}

    def testArrayThrottleAndVariantsPerTask(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.02")
        plain = self.path("plain")
        shutil.copytree(out, plain)
        for row in rows:
            self.assertEqual(runPlain(os.path.join(plain, row[0]), row[1], row[2]), 0)
        env = self.fakeSbatch()
        done = sweep("slurm", out, "--throttle", "3", "--per-job", "4", "--partition=short",
                     env=env, check=True)
        self.assertIn("Submitted batch job 7", done.stdout)
        script = os.path.join(os.path.abspath(out), "slurm.sh")
        with open(self.path("sbatch.args")) as f:
            self.assertEqual(f.read().splitlines(), ["--array=1-6%3", "--partition=short", script])
        for task in range(1, 7):
            subprocess.run(["sh", script], check=True,
                           env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(task)))
        self.assertSameResults(plain, out, rows)

    def testATaskRunAgainPassesOverItsFinishedVariants(self):
        """A task that Slurm starts again (a requeue, a node lost) runs only the
        variants of its share that have no exit status."""
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.1")
        plain = self.plainCopy(out)
        env = dict(self.fakeSbatch(), QUORVEL_99=loggingProgram(self.scratch))
        sweep("slurm", out, "--per-job", "2", env=env, check=True)
        script = os.path.join(os.path.abspath(out), "slurm.sh")
        task = dict(os.environ, SLURM_ARRAY_TASK_ID="2")
        subprocess.run(["sh", script], check=True, env=task)
        self.assertEqual(loggedRuns(self.scratch), ["0003", "0004"])
        before = {r[0]: resultFiles(os.path.join(out, r[0])) for r in rows[2:4]}
        exits = [os.stat(os.path.join(out, r[0], ".exit")).st_mtime_ns for r in rows[2:4]]
        os.unlink(os.path.join(out, rows[3][0], ".exit"))
        exits[1] = None
        subprocess.run(["sh", script], check=True, env=task)
        self.assertEqual(loggedRuns(self.scratch), ["0003", "0004", "0004"])
        self.assertEqual(os.stat(os.path.join(out, rows[2][0], ".exit")).st_mtime_ns, exits[0])
        self.assertEqual({r[0]: resultFiles(os.path.join(out, r[0])) for r in rows[2:4]}, before)
        for n in ("1", "3"):
            subprocess.run(["sh", script], check=True, env=dict(task, SLURM_ARRAY_TASK_ID=n))
        self.assertEqual(sorted(loggedRuns(self.scratch)), sorted(r[0] for r in rows + rows[3:4]))
        self.assertSameResults(plain, out, rows)

    def testAFolderSlurmCannotNameIsRefused(self):
        env = self.fakeSbatch()
        for name in ("back\\slash", "line\nend"):
            with self.subTest(name=name):
                out = self.path(name)
                makeExample(out, "P1=1,2")
                done = sweep("slurm", out, env=env)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.splitlines(), [
                    f"sweep: {os.path.abspath(out)!r}: Slurm cannot name the tasks' output in a "
                    f"folder whose path holds a backslash or a line end; move the sweep"])
                self.assertFalse(os.path.exists(os.path.join(out, "slurm.sh")))
                self.assertFalse(os.path.exists(self.path("sbatch.args")))

    def testTasksFitUnderTheArrayLimit(self):
        out = self.path("out")
        makeExample(out, "P1=0:2499:1", "--repeat", "4")
        env = self.fakeSbatch()
        for words, array, message in [
            ([], "--array=1-1000", "10000 variants in 1000 array tasks of 10"),
            (["--tasks", "300"], "--array=1-295", "10000 variants in 295 array tasks of 34"),
            (["--per-job", "2500"], "--array=1-4", "10000 variants in 4 array tasks of 2500"),
        ]:
            with self.subTest(words=words):
                done = sweep("slurm", out, *words, env=env, check=True)
                self.assertIn(message, done.stderr)
                with open(self.path("sbatch.args")) as f:
                    self.assertEqual(f.read().splitlines()[0], array)
        done = sweep("slurm", out, "--per-job", "5", env=env)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--per-job 5: 2000 tasks, more than the 1000 the array may hold", done.stderr)


class SlurmSweep(ScratchCase):
    """A job array on the one-node cluster of tools/slurm-local gives what the
    local engine gives, in tasks of several variants under the cluster's limit."""

    def setUp(self):
        super().setUp()
        why = slurmLocal("why_not")
        needEngine(self, why is None, why)
        cluster = self.path("cluster")
        started = subprocess.run([kSlurmLocal, "start", cluster, "--max-array-size", "11"],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(subprocess.run, [kSlurmLocal, "stop", cluster], capture_output=True)
        self.assertEqual(started.stdout, f"export SLURM_CONF={cluster}/slurm.conf\n")
        self.env = {"SLURM_CONF": f"{cluster}/slurm.conf"}

    def testJobArrayOfFiftyFiveVariantsInTenTasksEqualsTheLocalEngine(self):
        keys = ("P1=0.8:1.2:0.04", "y1=0.3,0.5,0.7,0.9,1.1")
        slurmOut, localOut = self.path("slurm"), self.path("local")
        rows = makeExample(slurmOut, *keys)
        self.assertEqual(makeExample(localOut, *keys), rows)
        self.assertEqual(len(rows), 55)
        done = sweep("slurm", slurmOut, "--wait", env=self.env, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("55 variants in 10 array tasks of 6", done.stderr)
        self.assertEqual(len([n for n in os.listdir(os.path.join(slurmOut, "slurm"))
                              if n.endswith(".out")]), 10)
        sweep("run", localOut, check=True)
        self.assertSameResults(localOut, slurmOut, rows)
        for out in (slurmOut, localOut):
            sweep("summary", out, check=True)
        with open(os.path.join(slurmOut, "summary.tsv")) as a, \
                open(os.path.join(localOut, "summary.tsv")) as b:
            self.assertEqual(a.read(), b.read())
        again = sweep("slurm", slurmOut, env=self.env)
        self.assertEqual(again.returncode, 0)
        self.assertIn("55 of 55 already done", again.stdout)

    def testPathsWithShellCharactersOnTheCluster(self):
        """sbatch reads the output's name from the script as sh would, then
        expands its % patterns: the tasks write their output into the folder
        and run every variant there, and no shell runs any of its name."""
        hostile = self.path(kHostileName)
        os.mkdir(hostile)
        out = os.path.join(hostile, "scan")
        rows = makeExample(out, "P1=0.9:1.1:0.05")
        plain = self.plainCopy(out)
        done = sweep("slurm", out, "--wait", env=self.env, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        outputs = [n for n in os.listdir(os.path.join(out, "slurm")) if n.endswith(".out")]
        self.assertEqual(len(outputs), len(rows))
        for name in outputs:
            with open(os.path.join(out, "slurm", name)) as f:
                self.assertNotIn("INJECTED", f.read())
        self.assertSameResults(plain, out, rows)


def slurmLocal(name):
    """A function of tools/slurm-local, called here."""
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("slurm_local", kSlurmLocal)
    module = importlib.util.module_from_spec(
        importlib.util.spec_from_loader("slurm_local", loader))
    before, sys.dont_write_bytecode = sys.dont_write_bytecode, True
    try:
        loader.exec_module(module)
    finally:
        sys.dont_write_bytecode = before
    return getattr(module, name)()


if __name__ == "__main__":
    unittest.main()
