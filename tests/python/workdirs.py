"""Working directories, the program and comparisons of files and arrays, for
the tests of the Python package quorvel.

The package is the one on PYTHONPATH (tools/test: build/python); the program
is $QUORVEL_99, else build/entry/quorvel_99; the build tree (for the install
test) is $QV_BUILD_DIR, else build/.
"""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "lightdark"
LIMIT_CYCLE = ROOT / "examples" / "limitcycle"
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
PROGRAM = pathlib.Path(os.environ.get("QUORVEL_99", BUILD / "entry" / "quorvel_99")).resolve()
METHODS = ["ode45", "ode23", "ode113", "ode15s", "ode23s", "ode23t", "ode23tb"]


def write(path, text):
    """Writes text exactly (no line-end translation)."""
    pathlib.Path(path).write_bytes(text.encode())


# Working directories: each setup_* fills an empty directory with the input
# files of one case and returns the model name.

def setup_example(d, method="ode45"):
    for f in EXAMPLE.iterdir():
        shutil.copy(f, d)
    settings = (d / "Settings.txt").read_text()
    write(d / "Settings.txt", "".join(
        f"solver={method}\n" if line.startswith("solver=") else line + "\n"
        for line in settings.splitlines()))
    return "clock"


def setup_perturbed(d, method="ode45"):
    """The example with a temperature schedule, Vern.txt and both perturbations."""
    setup_example(d, method)
    write(d / "Temp.txt", "0 20 48 25 120 18\n")
    write(d / "Vern.txt", "front end text\r\nkept as read")
    write(d / "clock.pmpt", "40 30.3 50.7 2 f\n3 100 90 0.5 a\n40 60 200 0.25 d\n")
    write(d / "clock.stpt", "2 50 0.5 f\n10 50 0.1 d\n1 170.5 2 a\n")
    return "clock"


def setup_not_utf8(d, method="ode45"):
    """The perturbed example with bytes that are no UTF-8 in Vern.txt and Settings.txt."""
    setup_perturbed(d, method)
    (d / "Vern.txt").write_bytes(b"caf\xe9\r\n\xff\xfe kept\n")
    with open(d / "Settings.txt", "ab") as f:
        f.write(b"envFile=x\xff.env\n")
    return "clock"


def setup_golden(d, method="ode45"):
    """All parameters 0: every derivative 0, every value known in advance."""
    write(d / "Settings.txt", f"solver={method}\nrelt=1e-3\nabst=1e-6\nmaxStep=1\nrefine=2\n")
    write(d / "Params.txt", "0\n" * 50)
    write(d / "States.txt", " ".join(["0.5"] * 12))
    write(d / "g.ops", "1 26 40 25\r\n")
    write(d / "LD.txt", "0 1\n1.5 0\n2.5 1\n")
    write(d / "Temp.txt", "0 20 2 NaN 2.75 -Inf")
    write(d / "Vern.txt", "a\r\nb")
    write(d / "g.pmpt", "2 0.5 2 7 a\n2 1 10 2 f\n")
    write(d / "g.stpt", "1 2 0.25 a\n")
    return "g"


def setup_golden_backwards(d, method="ode45"):
    setup_golden(d, method)
    (d / "g.stpt").unlink()
    return "g"


def setup_golden_no_rows(d, method="ode45"):
    setup_golden(d, method)
    write(d / "g.ops", "")
    write(d / "g.stpt", "1 0 1 a\n")
    return "g"


def setup_golden_no_codes(d, method="ode45"):
    setup_golden(d, method)
    write(d / "g.ops", "\n")
    return "g"


def run_program(d, *args):
    """Runs the program in d; returns (status, stdout, stderr) as text."""
    assert PROGRAM.is_file(), f"the program {PROGRAM} is not built"
    done = subprocess.run([str(PROGRAM), *map(str, args)], cwd=d, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def seed_from_run(run_dir, search_dir, start):
    """Writes Time.txt and Data.txt of search_dir from the rows of run_dir at
    times >= start, times shifted to start at 0, the rows copied as written."""
    times = (run_dir / "Time.txt").read_text().splitlines()
    rows = (run_dir / "Data.txt").read_text().splitlines(keepends=True)
    kept = [(float(t), row) for t, row in zip(times, rows) if float(t) >= start]
    write(search_dir / "Time.txt", "".join(f"{t - start:f}\n" for t, _ in kept))
    write(search_dir / "Data.txt", "".join(row for _, row in kept))


def setup_search(d, method=None, free=False):
    """A limit-cycle search seeded from a simulated day of the example: the
    entrained cycle (12:12 light, the last of ten days), or with free the
    free-running cycle (no light, the last 23 h)."""
    run_dir = d.parent / (d.name + "-tenday")
    run_dir.mkdir()
    setup_example(run_dir)
    start = 217 if free else 216
    if free:
        (run_dir / "LD.txt").unlink()
    write(run_dir / "clock.stpt", f"1 {start} 0 +\n")  # a row on the seed's first time
    status, _, _ = run_program(run_dir, "clock", 240)
    assert status == 0, (run_dir / "ReturnMsg.txt").read_text()
    for name in ("Params.txt", "States.txt", "clock.ops"):
        shutil.copy(EXAMPLE / name, d)
    if free:
        write(d / "Settings.txt", "solver=bvp4c\nNMax=2000\nperiod=free\n")
    else:
        for f in LIMIT_CYCLE.iterdir():
            shutil.copy(f, d)
    seed_from_run(run_dir, d, start)
    shutil.rmtree(run_dir)
    return "clock"


def setup_search_free(d, method=None):
    return setup_search(d, free=True)


def files(d):
    """Every file of d: name -> bytes."""
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(d).iterdir()) if p.is_file()}


def first_difference(expected, actual):
    """Where two texts first differ, for a message: line number and both lines."""
    a = expected.split(b"\n")
    b = actual.split(b"\n")
    for k, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"line {k + 1}: expected {x[:200]!r}, got {y[:200]!r}"
    return f"{len(a)} lines expected, {len(b)} written"


def assert_same_files(expected, actual):
    """The same file names with the same bytes; a difference is reported by
    the file's length and its first differing line."""
    assert sorted(actual) == sorted(expected), "file names differ"
    for name in expected:
        if expected[name] != actual[name]:
            pytest.fail(f"{name} differs ({len(expected[name])} bytes expected, {len(actual[name])} "
                        f"written): {first_difference(expected[name], actual[name])}")


def assert_same_array(expected, actual, what="array"):
    """The same shape and the same bits in every element (NaN included); a
    difference is reported by its first differing row."""
    import numpy as np

    if expected is None or actual is None:
        assert expected is None and actual is None, f"{what}: {expected!r} against {actual!r}"
        return
    assert expected.shape == actual.shape, f"{what}: shape {expected.shape} against {actual.shape}"
    assert expected.dtype == actual.dtype, f"{what}: dtype {expected.dtype} against {actual.dtype}"
    if expected.tobytes() == actual.tobytes():
        return
    same = (expected == actual) | ((expected != expected) & (actual != actual))
    rows = np.nonzero(~same.reshape(len(same), -1).all(axis=1))[0] if same.ndim else [0]
    row = rows[0]
    pytest.fail(f"{what}: row {row} differs first: {expected[row]!r} against {actual[row]!r}")
