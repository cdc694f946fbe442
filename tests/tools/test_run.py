"""tools/run: a run on a copy of a working directory, the template left whole."""

import os
import shutil
import subprocess
import sys

import pytest

from support import EXAMPLE, REPO, assert_same_files, program, result_files, run_tool

pytestmark = pytest.mark.timeout(120)

RUN = os.path.join(REPO, "tools", "run")


def inputs(where):
    found = {}
    for name in sorted(os.listdir(where)):
        with open(os.path.join(where, name), "rb") as f:
            found[name] = f.read()
    return found


@pytest.fixture
def template(tmp_path):
    where = str(tmp_path / "template")
    shutil.copytree(EXAMPLE, where)
    return where


def test_results_are_those_of_a_plain_run_and_the_template_stays(template, tmp_path):
    before = inputs(template)
    out = str(tmp_path / "out")
    done = run_tool(RUN, template, "48", out, check=True)
    assert_same_files(before, inputs(template), "the template")
    plain = str(tmp_path / "plain")
    shutil.copytree(EXAMPLE, plain)
    subprocess.run([program(), "clock", "48"], cwd=plain, check=True)
    assert_same_files(result_files(plain), result_files(out), "tools/run against a plain run")
    rows = len(result_files(out)["Time.txt"].splitlines())
    assert f"completed: {rows} output rows" in done.stdout
    assert os.path.abspath(out) in done.stdout


@pytest.mark.parametrize("missing, says", [
    ("Settings.txt", "Settings.txt (the settings) not found in {template}"),
    ("Params.txt", "Params.txt (the parameters) not found in {template}"),
    ("States.txt", "States.txt (the initial states) not found in {template}"),
])
@pytest.mark.parametrize("given", ["absolute", "relative"])
def test_a_failed_run_gives_its_status_and_names_the_template(template, tmp_path, missing, says,
                                                              given):
    os.remove(os.path.join(template, missing))
    out = str(tmp_path / "out")
    named = template if given == "absolute" else os.path.relpath(template)
    done = run_tool(RUN, named, "24", out)
    assert done.returncode == 1
    line = [x for x in done.stdout.splitlines() if x.startswith("failed")]
    assert line == [f"failed (exit status 1): {says.format(template=named)}"], done.stdout
    # where it ran is said once, on the first line
    assert done.stdout.splitlines()[0] == f"quorvel_99 clock 24 in {out}"


def test_the_template_is_named_when_out_dir_is_reached_through_a_link(template, tmp_path):
    # The program names the directory it runs in as the system resolves it;
    # the line names the template all the same (it named the resolved copy).
    os.remove(os.path.join(template, "Params.txt"))
    os.mkdir(tmp_path / "real")
    os.symlink(tmp_path / "real", tmp_path / "link")
    out = str(tmp_path / "link" / "out")
    done = run_tool(RUN, template, "24", out)
    assert done.returncode == 1
    assert done.stdout.splitlines()[1] == \
        f"failed (exit status 1): Params.txt (the parameters) not found in {template}"
    assert str(tmp_path / "real") not in done.stdout


def test_the_lines_of_a_completed_run(template, tmp_path):
    # the outcome, the files and the command that draws them, from run.args'
    # tmax; a sweep's bookkeeping is not copied
    with open(os.path.join(template, "run.args"), "w") as f:
        f.write("--model clock --tmax 30\n")
    os.mkdir(os.path.join(template, ".inputs"))
    out = str(tmp_path / "out")
    done = run_tool(RUN, template, "", out, check=True)
    rows = len(result_files(out)["Time.txt"].splitlines())
    assert done.stdout.splitlines() == [
        f"quorvel_99 clock 30 in {out}",
        f"completed: {rows} output rows",
        "result files: Data.txt LD.txt Time.txt clock.ops ",
        f"draw them:    {os.path.join(REPO, 'tools')}/plot {out}    (writes {out}/plot.png)"]
    assert sorted(os.listdir(out)) == ["Data.txt", "LD.txt", "Time.txt", "clock.ops"]


def test_refused_before_anything_runs(template, tmp_path):
    full = str(tmp_path / "full")
    os.mkdir(full)
    open(os.path.join(full, "keep.txt"), "w").close()
    two_models = str(tmp_path / "two")
    shutil.copytree(template, two_models)
    shutil.copy(os.path.join(two_models, "clock.ops"), os.path.join(two_models, "other.ops"))
    for what, args, says in [
        ("a non-empty OUT_DIR", [template, "24", full], "is not empty"),
        ("no directory", [str(tmp_path / "missing"), "24"], "is not a directory"),
        ("two models", [two_models, "24", str(tmp_path / "o2")], "several .ops files"),
    ]:
        done = run_tool(RUN, *args)
        assert done.returncode == 2, what
        assert says in done.stderr, what
    assert os.listdir(full) == ["keep.txt"]


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))
