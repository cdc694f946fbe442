"""tools/sweep: making variants, running them with GNU parallel and on a Slurm
cluster that the test starts itself, resuming an interrupted sweep, summaries."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from support import (ScratchCase, indexRows, joblogSeqs, kExample, kSweep, needEngine,  # noqa: E402
                     program, resultFiles, runPlain, runTool)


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
    ]

    def testEachErrorIsOneLineAndCreatesNothing(self):
        for words, expected in self.kCases:
            with self.subTest(words=words):
                out = self.path("out")
                done = sweep("make", kExample, out, "--model", "clock", "--tmax", "48", *words)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(expected, lines[0])
                self.assertEqual(os.listdir(self.scratch), [], "something was created")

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


def cores():
    return len(os.sched_getaffinity(0))


class ParallelSweep(ScratchCase):
    """Sweeps run by GNU parallel give the results of plain runs, byte for byte."""

    def setUp(self):
        super().setUp()
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed (package parallel)")

    def plainCopy(self, out):
        plain = self.path("plain")
        shutil.copytree(out, plain)
        for row in indexRows(plain):
            self.assertEqual(runPlain(os.path.join(plain, row[0]), row[1], row[2]), 0, row[0])
        return plain

    def testTwoHundredVariantsOnAllCoresEqualPlainRuns(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.02", "P3=3.5,4,4.5,5,5.5,6,6.5,7,7.5,8")
        self.assertEqual(len(rows), 210)
        plain = self.plainCopy(out)
        done = sweep("run", out, check=True)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(sorted(joblogSeqs(out)), list(range(1, 211)))
        self.assertSameResults(plain, out, rows)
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

    def interrupt(self, out, how, after):
        """Starts run, stops it when `after` jobs are logged; gives the logged seqs."""
        runner = subprocess.Popen([kSweep, "run", out, "-j", "2"], start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, QUORVEL_99=program()))
        deadline = time.monotonic() + 60
        while len(joblogSeqs(out)) < after and runner.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the sweep did not start")
            time.sleep(0.005)
        if how == "term":
            # what a scheduler or a shutdown sends: parallel stops starting jobs
            for pid in childrenOf(runner.pid, "parallel"):
                os.kill(pid, signal.SIGTERM)
        else:
            # a crash of the whole session: every process at once, runs cut short
            os.killpg(runner.pid, signal.SIGKILL)
        runner.wait(timeout=60)
        waitForNoRunIn(out)
        return joblogSeqs(out)

    def testInterruptedSweepResumesWithExactlyTheRemainingVariants(self):
        for how in ("term", "kill"):
            with self.subTest(how=how):
                out = self.path(f"out-{how}")
                rows = makeExample(out, "P1=0.8:1.2:0.002", tmax="240")
                plain = self.plainCopy(out)
                first = self.interrupt(out, how, after=20)
                self.assertGreaterEqual(len(first), 20)
                self.assertLess(len(first), len(rows), "the sweep ended before it was stopped")
                self.assertEqual(len(set(first)), len(first))
                sweep("run", out, check=True)
                second = joblogSeqs(out)[len(first):]
                self.assertEqual(sorted(second), sorted(set(range(1, len(rows) + 1)) - set(first)))
                self.assertSameResults(plain, out, rows)
                shutil.rmtree(plain)

    def testVariantsGroupedPerJobEqualPlainRunsAndKeepTheirGrouping(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.02")
        plain = self.plainCopy(out)
        sweep("run", out, "--per-job", "4", check=True)
        self.assertEqual(sorted(joblogSeqs(out)), list(range(1, 7)))
        self.assertSameResults(plain, out, rows)
        done = sweep("run", out)
        self.assertEqual(done.returncode, 2)
        self.assertIn("joblog was written with --per-job 4", done.stderr)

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
        sweep("summary", out, check=True)
        with open(os.path.join(out, "summary.tsv")) as f:
            summary = [line.split("\t") for line in f.read().splitlines()[1:]]
        failed = [s for s in summary if s[5] != "0"]
        self.assertEqual([s[0] for s in failed], ["0003", "0004"])
        self.assertTrue(all("ode99" in s[6] for s in failed), failed)


def childrenOf(pid, name):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == pid and name in comm:
                found.append(int(entry))
    return found


def waitForNoRunIn(out):
    """Runs orphaned by a killed parallel end on their own within moments."""
    deadline = time.monotonic() + 30
    top = os.path.realpath(out)
    while time.monotonic() < deadline:
        busy = False
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    busy |= os.path.realpath(f"/proc/{entry}/cwd").startswith(top + "/")
                except OSError:
                    pass
        if not busy:
            return
        time.sleep(0.05)
    raise AssertionError(f"runs still going on in {out}")


class SlurmArrayScript(ScratchCase):
    """What slurm hands to sbatch, and its tasks run by hand as Slurm would."""

    def testArrayThrottleAndVariantsPerTask(self):
        out = self.path("out")
        rows = makeExample(out, "P1=0.8:1.2:0.02")
        plain = self.path("plain")
        shutil.copytree(out, plain)
        for row in rows:
            self.assertEqual(runPlain(os.path.join(plain, row[0]), row[1], row[2]), 0)
        bin = self.path("bin")
        os.mkdir(bin)
        with open(os.path.join(bin, "sbatch"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {self.path("sbatch.args")}\n'
                    'echo "Submitted batch job 7"\n')
        os.chmod(os.path.join(bin, "sbatch"), 0o755)
        env = {"PATH": bin + os.pathsep + os.environ["PATH"]}
        done = sweep("slurm", out, "--throttle", "3", "--per-job", "4", "--partition=short",
                     env=env, check=True)
        self.assertIn("Submitted batch job 7", done.stdout)
        with open(self.path("sbatch.args")) as f:
            script = os.path.join(os.path.abspath(out), "slurm.sh")
            self.assertEqual(f.read().splitlines(), ["--array=1-6%3", "--partition=short", script])
        for task in range(1, 7):
            subprocess.run(["sh", script], check=True,
                           env=dict(os.environ, SLURM_ARRAY_TASK_ID=str(task)))
        self.assertSameResults(plain, out, rows)


class SlurmCluster:
    """A one-node cluster on this machine: munged, slurmctld and slurmd, all
    with their state, sockets and logs under one scratch directory."""

    kScheduler = "SchedulerParameters=batch_sched_delay=0"

    def __init__(self, root):
        self.root = root
        self.conf = os.path.join(root, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.munged = None

    @staticmethod
    def why_not():
        if os.geteuid() != 0:
            return "a Slurm cluster of the test's own needs root"
        for tool, package in (("munged", "munge"), ("slurmctld", "slurmctld"),
                              ("slurmd", "slurmd"), ("sbatch", "slurm-client")):
            if shutil.which(tool) is None:
                return f"{tool} is not installed (package {package}; slurm-wlm brings it)"
        if not os.path.isfile("/etc/munge/munge.key"):
            return "munge has no key (/etc/munge/munge.key); reinstall the munge package"
        return None

    def log(self, name):
        path = os.path.join(self.root, "log", name)
        if not os.path.isfile(path):
            return ""
        with open(path) as f:
            return "".join(f.readlines()[-15:])

    def start(self):
        for d in ("munge", "state", "spool", "log"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(self.root, 0o755)
        socketPath = os.path.join(self.root, "munge", "munge.socket")
        subprocess.run(["munged", "--force", f"--socket={socketPath}",
                        f"--pid-file={self.root}/munge/munged.pid",
                        f"--log-file={self.root}/log/munged.log",
                        f"--seed-file={self.root}/munge/seed"], check=True)
        self.munged = socketPath
        node = subprocess.run(["slurmd", "-C"], capture_output=True, text=True, check=True)
        nodeLine = next(line for line in node.stdout.splitlines() if line.startswith("NodeName="))
        nodeName = nodeLine.split()[0].split("=", 1)[1]
        ctldPort, dPort = freePort(), freePort()
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=quorveltest
SlurmctldHost={nodeName}
SlurmctldPort={ctldPort}
SlurmdPort={dPort}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={socketPath}
CredType=cred/munge
StateSaveLocation={self.root}/state
SlurmdSpoolDir={self.root}/spool
SlurmctldPidFile={self.root}/slurmctld.pid
SlurmdPidFile={self.root}/slurmd.pid
SlurmctldLogFile={self.root}/log/slurmctld.log
SlurmdLogFile={self.root}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
{self.kScheduler}
{nodeLine} State=UNKNOWN
PartitionName=test Nodes={nodeName} Default=YES MaxTime=INFINITE State=UP
""")
        subprocess.run(["slurmctld", "-f", self.conf], check=True, env=self.env)
        subprocess.run(["slurmd", "-f", self.conf], check=True, env=self.env)
        deadline = time.monotonic() + 60
        while True:
            info = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True,
                                  env=self.env)
            if info.returncode == 0 and info.stdout.strip() == "idle":
                return
            if time.monotonic() > deadline:
                raise AssertionError("the test cluster did not come up:\n" +
                                     self.log("slurmctld.log") + self.log("slurmd.log"))
            time.sleep(0.2)

    def pid(self, name):
        try:
            with open(os.path.join(self.root, name)) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def stop(self):
        pids = [p for p in (self.pid("slurmctld.pid"), self.pid("slurmd.pid")) if p]
        subprocess.run(["scontrol", "shutdown"], env=self.env, capture_output=True)
        deadline = time.monotonic() + 30
        for p in pids:
            while alive(p) and time.monotonic() < deadline:
                time.sleep(0.1)
            if alive(p):
                os.kill(p, signal.SIGKILL)
        if self.munged:
            subprocess.run(["munged", f"--socket={self.munged}", "--stop"], capture_output=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(")")[-1].split()[0] != "Z"


def freePort():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


class SlurmSweep(ScratchCase):
    """A job array on a cluster gives what GNU parallel gives."""

    def setUp(self):
        super().setUp()
        why = SlurmCluster.why_not()
        needEngine(self, why is None, why)
        needEngine(self, shutil.which("parallel"), "GNU parallel is not installed (package parallel)")
        self.cluster = SlurmCluster(self.path("cluster"))
        self.addCleanup(self.cluster.stop)
        self.cluster.start()

    def testJobArrayOfFiftyVariantsEqualsParallel(self):
        keys = ("P1=0.8:1.2:0.04", "y1=0.3,0.5,0.7,0.9,1.1")
        slurmOut, parallelOut = self.path("slurm"), self.path("parallel")
        rows = makeExample(slurmOut, *keys)
        self.assertEqual(makeExample(parallelOut, *keys), rows)
        self.assertEqual(len(rows), 55)
        done = sweep("slurm", slurmOut, "--throttle", "40", "--wait", env=self.cluster.env,
                     timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr + self.cluster.log("slurmctld.log"))
        self.assertEqual(len(os.listdir(os.path.join(slurmOut, "slurm"))), len(rows))
        sweep("run", parallelOut, check=True)
        self.assertSameResults(parallelOut, slurmOut, rows)
        for out in (slurmOut, parallelOut):
            sweep("summary", out, check=True)
        with open(os.path.join(slurmOut, "summary.tsv")) as a, \
                open(os.path.join(parallelOut, "summary.tsv")) as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
