"""quorvel.plot: the model's words from the extension, and the pictures a
notebook draws: a Result in memory gives the same picture as its run directory
under tools/plot, and errors are quorvel.RunError."""

import shutil
import subprocess

import pytest

import quorvel
from quorvel import plot
from workdirs import EXAMPLE, ROOT

PLOT = ROOT / "tools" / "plot"


@pytest.fixture
def gnuplot():
    if shutil.which("gnuplot") is None:
        pytest.skip("gnuplot is not installed (package gnuplot-nox)")


def test_names_come_from_the_model():
    names = plot.code_names()
    assert sorted(names) == sorted(quorvel.OUTPUT_CODES) == list(range(1, 33))
    assert [names[c] for c in (1, 10, 25, 29)] == ["y1", "y10", "y11", "y12"]
    assert names[11] == "source rate of y1"
    assert names[17] == "net transfer y2 -> y3"
    assert names[22] == "removal rate of y8"   # without "(light-dependent ...)"
    assert plot.code_label(11) == "code 11 (source rate of y1)"
    assert plot.code_label(40) == "code 40"
    assert plot.summary_label("code1_period") == "period of y1 (h)"


@pytest.mark.parametrize("options", [{}, {"actogram": True}, {"codes": [1, 5]}])
def test_result_in_memory_is_the_picture_of_its_run(gnuplot, tmp_path, options):
    work = tmp_path / "lightdark"
    shutil.copytree(EXAMPLE, work)
    quorvel.run_in_dir(work, 96)
    result = quorvel.simulate(quorvel.Inputs.from_dir(EXAMPLE), 96)
    from_dir = tmp_path / "dir.png"
    from_memory = tmp_path / "memory.png"
    assert plot.run(work, from_dir, **options) == str(from_dir)
    assert plot.run(result, from_memory, name="lightdark", **options) == str(from_memory)
    assert from_memory.read_bytes() == from_dir.read_bytes()
    # tools/plot draws the same picture
    by_tool = tmp_path / "tool.png"
    args = (["--actogram"] if options.get("actogram") else []) + \
        (["--codes", "1,5"] if "codes" in options else [])
    done = subprocess.run([str(PLOT), str(work), str(by_tool), *args], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0 and done.stdout == f"{by_tool}\n", done.stderr
    assert by_tool.read_bytes() == from_dir.read_bytes()


def test_errors_are_run_errors(gnuplot, tmp_path):
    result = quorvel.simulate(quorvel.Inputs.from_dir(EXAMPLE), 24)
    cases = [
        (lambda: plot.run(result), "a Result in memory needs the picture's name"),
        (lambda: plot.run(EXAMPLE, tmp_path / "a.jpg"), "must end in .png, .svg or .pdf"),
        (lambda: plot.run(result, tmp_path / "a.png", codes=[40], name="mine"),
         "--codes: output code 40 is not recorded in mine"),
        (lambda: plot.sweep(EXAMPLE), "not a sweep's folder"),
        (lambda: plot.summary(tmp_path), "not a summary"),
        (lambda: plot.draw(tmp_path / "missing"), "not a directory"),
    ]
    for call, says in cases:
        with pytest.raises(quorvel.RunError) as error:
            call()
        assert says in str(error.value) and "\n" not in str(error.value)
