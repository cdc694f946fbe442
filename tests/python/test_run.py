"""quorvel.run: the program on a copy of a template, from Python."""

import os
import shutil

import pytest

import quorvel
from quorvel import run
from workdirs import EXAMPLE, PROGRAM

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def template(tmp_path):
    where = tmp_path / "template"
    shutil.copytree(EXAMPLE, where)
    return where


def contents(where):
    return {p.name: p.read_bytes() for p in sorted(where.iterdir())}


def test_run_copy_leaves_the_template_and_gives_the_outcome(template, tmp_path):
    before = contents(template)
    done = run.run_copy(template, 48, tmp_path / "out", program=PROGRAM)
    assert contents(template) == before
    assert (done.model, done.tmax, done.status) == ("clock", "48", 0)
    assert done.out == str(tmp_path / "out")
    rows = (tmp_path / "out" / "Time.txt").read_bytes().count(b"\n")
    assert done.line == f"completed: {rows} output rows"
    assert done.files == ["Data.txt", "LD.txt", "Time.txt", "clock.ops"]
    # the files of the same run in the library
    same = tmp_path / "same"
    shutil.copytree(EXAMPLE, same)
    assert quorvel.run_in_dir(same, 48).status == 0
    assert (same / "Data.txt").read_bytes() == (tmp_path / "out" / "Data.txt").read_bytes()


def test_a_failed_run_names_the_template(template, tmp_path):
    (template / "States.txt").unlink()
    done = run.run_copy(str(template), "24", tmp_path / "out", program=PROGRAM)
    assert done.status == 1
    assert done.line == ("failed (exit status 1): States.txt (the initial states) not found "
                         f"in {template}")


@pytest.mark.parametrize("change, says", [
    (lambda t: shutil.rmtree(t), "is not a directory"),
    (lambda t: (t / "clock.ops").unlink(), "holds no NAME.ops (the output codes)"),
    (lambda t: shutil.copy(t / "clock.ops", t / "other.ops"), "holds several .ops files "
                                                                "(clock.ops other.ops)"),
])
def test_refusals_before_anything_runs(template, tmp_path, change, says):
    change(template)
    with pytest.raises(quorvel.RunError) as caught:
        run.run_copy(template, "24", tmp_path / "out", program=PROGRAM)
    assert says in str(caught.value) and "\n" not in str(caught.value)
    assert not (tmp_path / "out").exists()


def test_out_dir_must_be_new_or_empty(template, tmp_path):
    full = tmp_path / "full"
    full.mkdir()
    (full / "keep.txt").write_text("mine")
    with pytest.raises(quorvel.RunError, match="is not empty"):
        run.run_copy(template, "24", full, program=PROGRAM)
    assert os.listdir(full) == ["keep.txt"]


@pytest.mark.parametrize("text, model, tmax", [
    ("--model clock --tmax 30\n", "clock", "30"),
    ("--tmax 30 --tmax 40 --model a --model clock", "clock", "30"),
    ("--model", None, None),
    ("", None, None),
])
def test_run_args(tmp_path, text, model, tmax):
    (tmp_path / "run.args").write_text(text)
    assert run.run_args(tmp_path) == (model, tmax)
