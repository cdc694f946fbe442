"""The command lines of tools/run, example, limitcycle, fuzz, plot and sweep: --help
without doing anything else, a usage error as the usage line and one line
naming the fault (exit status 2, before anything is built or run), and the
README's usage lines the same as --help's."""

import os
import re
import subprocess
import sys

import pytest

from support import REPO

pytestmark = pytest.mark.timeout(60)

TOOLS = ("run", "example", "limitcycle", "fuzz", "plot")


def tool(name, *args):
    # A short timeout: --help and a usage error build, run and fuzz nothing.
    return subprocess.run([os.path.join(REPO, "tools", name), *args], capture_output=True,
                          text=True, timeout=20, stdin=subprocess.DEVNULL)


def usage_lines(name):
    """The usage lines of a tool's --help, without 'usage: ' and its indent."""
    done = tool(name, "--help")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith(f"usage: tools/{name}"), lines[0]
    found = [lines[0][len("usage: "):]]
    for line in lines[1:]:
        if not line.startswith(" " * 7 + f"tools/{name}"):
            break
        found.append(line[7:])
    return found


@pytest.mark.parametrize("name", TOOLS)
def test_help_says_the_usage_and_does_nothing_else(name):
    for flag in ("--help", "-h"):
        done = tool(name, flag)
        assert done.returncode == 0 and done.stderr == "", (flag, done.stderr)
        assert done.stdout.startswith(f"usage: tools/{name}")
        assert len(done.stdout.splitlines()) > 3, "a description follows the usage"


@pytest.mark.parametrize("name", TOOLS)
def test_readme_usage_lines_are_those_of_help(name):
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        code_lines = {line[4:] for line in f.read().splitlines() if line.startswith("    ")}
    for line in usage_lines(name):
        assert line in code_lines, f"README.md has no code line '{line}'"


@pytest.mark.parametrize("name, args, says", [
    ("run", [], "tools/run: give the TEMPLATE_DIR to run"),
    ("run", ["a", "1", "b", "c"], "tools/run: 4 arguments; at most TEMPLATE_DIR, TMAX and OUT_DIR"),
    ("run", ["--tmax", "24"], "tools/run: unknown option --tmax"),
    ("example", ["examples/lightdark"], "tools/example: takes no arguments (got "
                                        "examples/lightdark); tools/run runs a directory of "
                                        "your own"),
    ("limitcycle", ["24"], "tools/limitcycle: takes no arguments (got 24)"),
    ("fuzz", ["0"], "tools/fuzz: SECONDS must be a whole number from 1 to 999999999, not '0'"),
    ("fuzz", ["ten"], "tools/fuzz: SECONDS must be a whole number from 1 to 999999999, "
                      "not 'ten'"),
    ("fuzz", ["5", "nosuch"], "tools/fuzz: no fuzz target nosuch (the targets: ld numbers "),
    ("fuzz", ["--seconds", "5"], "tools/fuzz: unknown option --seconds"),
])
def test_usage_errors(name, args, says):
    done = tool(name, *args)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 2, done.stderr
    assert lines[0] == "usage: " + usage_lines(name)[0]
    assert lines[1].startswith(says), lines[1]
    assert done.stdout == ""


def test_fuzz_names_every_target_in_its_help():
    targets = sorted(re.sub(r"^fuzz_|\.cpp$", "", f) for f in os.listdir(os.path.join(REPO, "fuzz"))
                     if re.fullmatch(r"fuzz_\w+\.cpp", f))
    text = tool("fuzz", "--help").stdout
    listed = re.search(r"The targets: ([\w ]+)\.", text)
    assert listed and sorted(listed[1].split()) == targets


SWEEP_VERBS = ("make", "run", "slurm", "collect", "summary")


def sweep_usage(verb):
    done = tool("sweep", verb, "--help")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    first = done.stdout.splitlines()[0]
    assert first.startswith(f"usage: tools/sweep {verb} "), first
    assert len(done.stdout.splitlines()) > 3, "a description follows the usage"
    return first[len("usage: "):]


@pytest.mark.parametrize("verb", SWEEP_VERBS)
def test_every_sweep_verb_has_help_and_the_readme_its_usage(verb):
    usage = sweep_usage(verb)
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        assert f"`{usage}`" in f.read(), f"README.md does not name `{usage}`"
    top = tool("sweep", "--help")
    assert top.returncode == 0 and f"  {usage}\n" in top.stdout


@pytest.mark.parametrize("args, says", [
    (["run"], "tools/sweep run: error: the following arguments are required: OUT"),
    (["collect"], "tools/sweep collect: error: the following arguments are required: OUT"),
    ([], "tools/sweep: give a verb: make, run, slurm, collect or summary"),
])
def test_sweep_usage_errors(args, says):
    done = tool("sweep", *args)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0].startswith("usage: tools/sweep"), lines
    assert lines[-1] == says
    assert done.stdout == ""


def test_an_unknown_sweep_verb_is_one_line():
    done = tool("sweep", "frob")
    assert (done.returncode, done.stderr, done.stdout) == (
        2, "sweep: unknown verb 'frob' (make, run, slurm, collect, summary)\n", "")


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))
