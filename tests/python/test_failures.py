"""A run that fails: through the package it raises RunError with the text the
program writes to ReturnMsg.txt (and its console line), and it writes nothing,
deletes nothing."""

import pytest

import quorvel
from workdirs import EXAMPLE, files, run_program, setup_example, setup_search, write


def settings(text):
    return lambda d: write(d / "Settings.txt", text)


def remove(name):
    return lambda d: (d / name).unlink()


def params(text):
    return lambda d: write(d / "Params.txt", text)


IVP = "refine=1\nmaxStep=1\nrelt=1e-3\nabst=1e-6\n"

# (name, how the example is spoilt, tmax, a part of the message)
FAILURES = [
    # missing files
    ("Settings.txt missing", remove("Settings.txt"), 24, "File not found."),
    ("ops missing", remove("clock.ops"), 24, "File not found."),
    ("Params.txt missing", remove("Params.txt"), 24, "Params.txt"),
    ("States.txt missing", remove("States.txt"), 24, "States.txt"),
    ("Params.txt a directory", lambda d: (remove("Params.txt")(d), (d / "Params.txt").mkdir()), 24,
     "Params.txt"),
    # bad values
    ("too few parameters", params("1 2 3\n"), 24, "Params.txt held 3 values; the model needs 50."),
    ("too many states", lambda d: write(d / "States.txt", "0.5 " * 13), 24,
     "States.txt held 13 values; the model needs 12."),
    ("text in Params.txt", params("1 2 x\n"), 24, "Params.txt"),
    ("bad output code", lambda d: write(d / "clock.ops", "1\n2\n3.5\n"), 24, "clock.ops line 3"),
    ("bad LD.txt", lambda d: write(d / "LD.txt", "0 1\n12\n"), 24, "LD.txt line 2"),
    ("bad Temp.txt", lambda d: write(d / "Temp.txt", "0 20 12\n"), 24, "Temp.txt"),
    ("bad pmpt", lambda d: write(d / "clock.pmpt", "3 0 10 2 f\n51 0 10 2 f\n"), 24,
     "clock.pmpt line 2"),
    ("bad stpt", lambda d: write(d / "clock.stpt", "1 10 2\n"), 24, "clock.stpt line 1"),
    ("relt not a number", settings("solver=ode45\nrefine=1\nmaxStep=1\nrelt=abc\nabst=1e-6\n"), 24,
     "Settings.txt: setting relt"),
    ("refine not whole", settings("solver=ode23\nrefine=2.5\nmaxStep=1\nrelt=1e-3\nabst=1e-6\n"),
     24, "refine"),
    ("abst zero", settings("solver=ode45\nrefine=1\nmaxStep=1\nrelt=1e-3\nabst=0\n"), 24, "abst"),
    ("no solver line", settings(IVP), 24, 'Undefined value "ODESolver"'),
    ("no refine line", settings("solver=ode45\n"), 24, 'Undefined value "refine"'),
    ("no NMax line", settings("solver=bvp4c\n"), 24, 'Undefined value "NMax"'),
    # unknown methods
    ("unknown method", settings("solver=ODE45\n" + IVP), 24, 'Undefined value "r"'),
    ("method with a blank", settings("solver=ode45 \n" + IVP), 24, 'Undefined value "r"'),
    # the row ceiling, known before the solve
    ("row ceiling", settings("solver=ode45\nrefine=1\nmaxStep=1e-20\nrelt=1e-3\nabst=1e-6\n"), 240,
     "a run may record at most 10000000."),
    # the solver fails
    ("solver failure", lambda d: (write(d / "States.txt", "0.5 " * 9 + "-1 0 0\n"),
                                  params(((EXAMPLE / "Params.txt").read_text()
                                          .replace("1.1\n1\n4\n", "1.1\n1\n4.5\n", 1)))(d)),
     24, "ode45: integration failed at t = 0"),
]

# The limit-cycle search's failures (exit status 1, the seed stays).
SEARCH_FAILURES = [
    ("seed missing", remove("Time.txt"), 24, "Time.txt"),
    ("seed row short", lambda d: write(d / "Data.txt", (d / "Data.txt").read_text() + "1 2 3\n"), 24,
     "Data.txt"),
    ("text in the seed", lambda d: write(d / "Time.txt", "0\nx\n"), 24, "Time.txt line 2"),
    ("state perturbation inside the span", lambda d: write(d / "clock.stpt", "1 5 0.1 a\n"), 24,
     "only perturbations at time 0"),
    ("free period with a switch inside",
     lambda d: write(d / "Settings.txt", "solver=bvp4c\nNMax=2000\nperiod=free\n"), 24,
     "they switch at 12 h"),
]


def check_failure(d, tmax, part):
    """The package first (it must leave d as it is), then the program in d."""
    before = files(d)
    with pytest.raises(quorvel.RunError) as caught:
        quorvel.simulate(quorvel.Inputs.from_dir(d), tmax)
    assert files(d) == before, "nothing written, nothing deleted"
    status, _, stderr = run_program(d, "clock", tmax)
    assert status == 1, "the program fails too"
    message = (d / "ReturnMsg.txt").read_text()
    assert part in message
    assert str(caught.value) == message
    # The console line is the program's too, but where the program names its
    # working directory: a run in memory has none.
    if str(d) not in stderr:
        assert stderr.startswith("quorvel_99: " + caught.value.console + "\n"), stderr


@pytest.mark.parametrize("name,spoil,tmax,part", FAILURES, ids=[c[0] for c in FAILURES])
def test_a_failure_raises_the_programs_text_and_writes_nothing(workdir, name, spoil, tmax, part):
    setup_example(workdir)
    spoil(workdir)
    check_failure(workdir, tmax, part)


@pytest.mark.parametrize("name,spoil,tmax,part", SEARCH_FAILURES, ids=[c[0] for c in SEARCH_FAILURES])
def test_a_search_failure_raises_the_programs_text_and_keeps_the_seed(workdir, name, spoil, tmax,
                                                                       part):
    setup_search(workdir)
    spoil(workdir)
    check_failure(workdir, tmax, part)


def test_a_failure_in_memory_writes_no_file_anywhere(tmp_path, monkeypatch):
    """A run that streams its rows to files in the process keeps them in
    memory here: a failed run leaves nothing in the current directory."""
    (tmp_path / "in").mkdir()
    setup_example(tmp_path / "in")
    inputs = quorvel.Inputs.from_dir(tmp_path / "in")
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    monkeypatch.chdir(cwd)
    bad = inputs.copy(settings={**inputs.settings, "solver": "ode46"})
    with pytest.raises(quorvel.RunError):
        quorvel.simulate(bad, 24)
    quorvel.simulate(inputs, 24)
    assert list(cwd.iterdir()) == []


@pytest.mark.parametrize("tmax", [float("inf"), float("-inf"), float("nan")])
def test_a_tmax_that_is_not_finite_is_refused(tmp_path, tmax):
    setup_example(tmp_path)
    with pytest.raises(quorvel.RunError, match="tmax"):
        quorvel.simulate(quorvel.Inputs.from_dir(tmp_path), tmax)
