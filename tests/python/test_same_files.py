"""simulate + write_dir writes the bytes the program writes, case by case:
every method on the example and on the perturbed example, the limit-cycle
search (entrained and free-running, seeded from a simulated day, and its other
outcomes), and the small golden working directories of the C++ tests."""

import shutil

import numpy as np
import pytest

import quorvel
from workdirs import (METHODS, assert_same_files, files, run_program, setup_example,
                      setup_golden, setup_golden_backwards, setup_golden_no_codes,
                      setup_golden_no_rows, setup_not_utf8, setup_perturbed, setup_search,
                      setup_search_free, write)

CASES = (
    [(f"example {m}", setup_example, m, 240) for m in METHODS]
    + [(f"perturbed example {m}", setup_perturbed, m, 240) for m in METHODS]
    + [
        ("example backwards", setup_example, "ode45", -0.5),
        ("text that is no UTF-8", setup_not_utf8, "ode45", 240),
        ("golden ode45", setup_golden, "ode45", 3),
        ("golden ode23", setup_golden, "ode23", 3),
        ("golden ode15s", setup_golden, "ode15s", 3),
        ("golden backwards", setup_golden_backwards, "ode45", -2),
        ("golden no rows", setup_golden_no_rows, "ode45", 0),
        ("golden no output codes", setup_golden_no_codes, "ode45", 3),
        ("search entrained", setup_search, None, 24),
        ("search free-running", setup_search_free, None, 24),
    ]
)


def program_and_package(tmp_path, setup, method, tmax):
    """Runs the program on one copy of a case and the package on another.
    Returns the program's files (without the model files it only reads), the
    files write_dir wrote into an empty directory, and the result."""
    case = tmp_path / "case"
    case.mkdir()
    model = setup(case, method)
    by_program = tmp_path / "program"
    shutil.copytree(case, by_program)
    status, _, stderr = run_program(by_program, model, tmax)
    assert status == 0, stderr
    kept = {f"{model}.ops", f"{model}.pmpt", f"{model}.stpt"}
    expected = {name: data for name, data in files(by_program).items() if name not in kept}

    before = files(case)
    result = quorvel.simulate(quorvel.Inputs.from_dir(case, model), tmax, model)
    assert files(case) == before, "from_dir and simulate touch no file"
    written = tmp_path / "package"
    written.mkdir()
    result.write_dir(written)
    return expected, files(written), result


@pytest.mark.parametrize("name,setup,method,tmax", CASES, ids=[c[0] for c in CASES])
def test_write_dir_writes_the_programs_bytes(tmp_path, name, setup, method, tmax):
    expected, written, _ = program_and_package(tmp_path, setup, method, tmax)
    assert_same_files(expected, written)


def test_the_search_finds_both_cycles_with_their_multipliers(tmp_path):
    for setup, period in ((setup_search, 24), (setup_search_free, None)):
        d = tmp_path / setup.__name__
        d.mkdir()
        _, written, result = program_and_package(d, setup, None, 24)
        assert result.outcome == "found"
        assert result.message == "Limit cycle found successfully!"
        assert result.floquet.dtype == np.complex128 and result.floquet.shape == (12,)
        moduli = np.abs(result.floquet)
        assert np.all(moduli[:-1] >= moduli[1:]), "largest modulus first"
        span = result.time[-1] - result.time[0]
        if period is None:
            assert 21 < span < 23, "the free-running period near 22 h"
            assert abs(moduli[0] - 1) < 1e-3, "a free-running cycle has the multiplier 1"
        else:
            assert span == period
            assert moduli[0] < 1
        np.testing.assert_array_equal(result.data[0], result.data[-1])


# The search's other outcomes: the seed comes back with the outcome's message,
# exit status 0, no Floquet.txt.
def spoil_nmax_not_whole(d):
    write(d / "Settings.txt", "solver=bvp4c\nNMax=abc\n")


def spoil_nmax_too_small(d):
    write(d / "Settings.txt", "solver=bvp4c\nNMax=3\n")


def spoil_times_not_increasing(d):
    times = (d / "Time.txt").read_text().splitlines()
    times[3], times[4] = times[4], times[3]
    write(d / "Time.txt", "\n".join(times) + "\n")


OUTCOMES = [
    ("NMax not a whole number", spoil_nmax_not_whole, "not found",
     "Limit cycle not found! Using seed instead."),
    ("NMax too small to refine", spoil_nmax_too_small, "not converged",
     "BVS does not converge! Using seed instead."),
    ("seed times not increasing", spoil_times_not_increasing, "not found",
     "Limit cycle not found! Using seed instead."),
]


@pytest.mark.parametrize("name,spoil,outcome,message", OUTCOMES, ids=[c[0] for c in OUTCOMES])
def test_the_searchs_other_outcomes_give_back_the_seed(tmp_path, name, spoil, outcome, message):
    def setup(d, method):
        model = setup_search(d)
        spoil(d)
        return model

    expected, written, result = program_and_package(tmp_path, setup, None, 24)
    assert_same_files(expected, written)
    assert result.outcome == outcome
    assert result.message == message
    assert result.floquet is None
    assert expected["ReturnMsg.txt"] == message.encode()
