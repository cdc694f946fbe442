"""tools/run: a run on a copy of a working directory, the template left whole."""

import os
import shutil
import subprocess
import unittest

from support import ScratchCase, kExample, kRepo, program, resultFiles, runTool

kRun = os.path.join(kRepo, "tools", "run")


def inputs(where):
    found = {}
    for name in sorted(os.listdir(where)):
        with open(os.path.join(where, name), "rb") as f:
            found[name] = f.read()
    return found


class RunTool(ScratchCase):

    def template(self):
        where = self.path("template")
        shutil.copytree(kExample, where)
        return where

    def testResultsAreThoseOfAPlainRunAndTheTemplateStays(self):
        template = self.template()
        before = inputs(template)
        out = self.path("out")
        done = runTool(kRun, template, "48", out, check=True)
        self.assertEqual(before, inputs(template), "the template lost or changed files")
        plain = self.path("plain")
        shutil.copytree(kExample, plain)
        subprocess.run([program(), "clock", "48"], cwd=plain, check=True)
        self.assertEqual(resultFiles(plain), resultFiles(out))
        rows = len(resultFiles(out)["Time.txt"].splitlines())
        self.assertIn(f"completed: {rows} output rows", done.stdout)
        self.assertIn(os.path.abspath(out), done.stdout)

    def testAFailedRunGivesItsStatusAndItsLine(self):
        template = self.template()
        os.remove(os.path.join(template, "Settings.txt"))
        done = runTool(kRun, template, "24", self.path("out"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("failed (exit status 1): Settings.txt", done.stdout)

    def testRefusedBeforeAnythingRuns(self):
        template = self.template()
        full = self.path("full")
        os.mkdir(full)
        open(os.path.join(full, "keep.txt"), "w").close()
        twoModels = self.path("two")
        shutil.copytree(template, twoModels)
        shutil.copy(os.path.join(twoModels, "clock.ops"), os.path.join(twoModels, "other.ops"))
        cases = [
            ("a non-empty OUT_DIR", [template, "24", full], "is not empty"),
            ("no directory", [self.path("missing"), "24"], "is not a directory"),
            ("two models", [twoModels, "24", self.path("o2")], "several .ops files"),
        ]
        for what, args, says in cases:
            with self.subTest(what):
                done = runTool(kRun, *args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(says, done.stderr)
        self.assertEqual(os.listdir(full), ["keep.txt"])


if __name__ == "__main__":
    unittest.main()
