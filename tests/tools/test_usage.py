"""The command lines of tools/run, example, limitcycle, fuzz and plot: --help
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


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))
