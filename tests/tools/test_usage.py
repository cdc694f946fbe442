"""The command lines of the tools: --help without doing anything else, a
usage error as the usage lines and one line naming the fault (exit status 2,
before anything is built, installed or run), and the README's usage lines
the same as --help's, both ways; and tools/sweep's verbs."""

import os
import re
import subprocess
import sys

import pytest

from support import REPO

pytestmark = pytest.mark.timeout(60)

# Every tool but tools/sweep (whose verbs the sweep's own tests check).
TOOLS = ("run", "example", "limitcycle", "fuzz", "plot", "rhythm", "prc", "branch",
         "entrainment", "compare-results", "install-deps", "install-deps-engines", "test",
         "slurm-local")


def test_every_tool_is_in_the_table():
    found = {f for f in os.listdir(os.path.join(REPO, "tools"))
             if os.path.isfile(os.path.join(REPO, "tools", f))}
    assert found - {"sweep"} == set(TOOLS)


def tool(name, *args):
    # A short timeout: --help and a usage error build, run and fuzz nothing.
    return subprocess.run([os.path.join(REPO, "tools", name), *args], capture_output=True,
                          text=True, timeout=20, stdin=subprocess.DEVNULL)


def usage_forms(name):
    """The usage forms of a tool's --help (the block after 'usage: ')."""
    done = tool(name, "--help")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n\n", 1)[0].splitlines()
    assert lines[0].startswith(f"usage: tools/{name}"), lines[0]
    lines[0] = lines[0][len("usage: "):]
    found = []
    for line in lines:
        words = line.split()
        if words[0] == f"tools/{name}":
            found.append(words)
        else:
            found[-1] += words
    return [" ".join(f) for f in found]


def readme_forms(name):
    """The README's usage forms of a tool: its code lines (indented four
    spaces) that start with tools/NAME, each with the lines continuing it,
    and its inline code that starts so."""
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    code, spans = [], []
    for k, line in enumerate(lines):
        if line.startswith("    tools/"):
            words = line.split()
            for more in lines[k + 1:]:
                if not (more.startswith("     ") and more.split()[0].startswith("[")):
                    break
                words += more.split()
            if words[0] == f"tools/{name}":
                code.append(" ".join(words))
    text = " ".join(lines)
    spans = [" ".join(m.split()) for m in re.findall(r"`(tools/[^`]*)`", text)]
    return code, [s for s in spans if s.split()[0] == f"tools/{name}"]


def looks_like_usage(form):
    """A command line of placeholders (TEMPLATE_DIR, [--days N]), not an example."""
    return "[" in form or re.search(r"\b[A-Z][A-Z0-9_]{2,}\b", form) is not None


@pytest.mark.parametrize("name", TOOLS)
def test_help_says_the_usage_and_does_nothing_else(name):
    for flag in ("--help", "-h"):
        done = tool(name, flag)
        assert done.returncode == 0 and done.stderr == "", (flag, done.stderr)
        assert done.stdout.startswith(f"usage: tools/{name}")
        assert len(done.stdout.splitlines()) > 3, "a description follows the usage"


@pytest.mark.parametrize("name", TOOLS)
def test_readme_usage_lines_are_those_of_help(name):
    # every form of --help is in the README (as a code line, or inline), and
    # every code line of the README that is a usage line is one of --help's
    helped = usage_forms(name)
    code, spans = readme_forms(name)
    for form in helped:
        assert form in code or form in spans, f"README.md does not give the usage '{form}'"
    for form in code:
        if looks_like_usage(form):
            assert form in helped, f"README.md's usage '{form}' is not one of --help's {helped}"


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
    ("test", ["--fast"], "tools/test: takes no arguments (got --fast)"),
    ("install-deps", ["--all"], "tools/install-deps: unknown option --all"),
    ("install-deps", ["--tests", "--fuzz"], "tools/install-deps: one option at most"),
    ("install-deps-engines", ["x"], "tools/install-deps-engines: takes no arguments (got x)"),
    ("compare-results", ["a"], "tools/compare-results: give OLD_BINARY and NEW_BINARY"),
    ("slurm-local", ["begin", "x"], "slurm-local: argument start|stop: invalid choice"),
    ("slurm-local", ["stop", "x", "--max-array-size", "5"],
     "slurm-local: --max-array-size is an option of start"),
    ("rhythm", ["run", "--days", "0"], "rhythm: error: argument --days"),
    ("prc", ["t"], "prc: error: the following arguments are required: OUT"),
    ("plot", ["d", "--size", "5"], "plot: error: argument --size"),
    ("branch", ["t", "o", "--param", "P1"], "tools/branch: error: the following arguments"),
    ("entrainment", ["t", "o", "--light", "x"], "tools/entrainment: error: argument --light"),
])
def test_usage_errors(name, args, says):
    done = tool(name, *args)
    assert done.returncode == 2, done.stderr
    lines = done.stderr.splitlines()
    assert lines[0] == "usage: " + usage_lines(name)[0]
    # the usage (argparse's may wrap), then one line naming the fault
    assert all(line.startswith((" ", "usage: ")) for line in lines[:-1]), done.stderr
    assert lines[-1].startswith(says), lines[-1]
    assert done.stdout == ""


def usage_lines(name):
    """The lines of a tool's --help up to its first blank line, without 'usage: '."""
    text = tool(name, "--help").stdout.split("\n\n", 1)[0]
    return [line[len("usage: "):] if line.startswith("usage: ") else line
            for line in text.splitlines()]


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
