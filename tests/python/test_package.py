"""The package's interface: the inputs read and written back, inputs made by
hand, the result's arrays and names, run_in_dir against the program, the
model facts, and the help a user starts from."""

import importlib.util
import pickle
import re

import numpy as np
import pytest

import quorvel
from workdirs import (EXAMPLE, ROOT, assert_same_array, assert_same_files, files, run_program,
                      setup_example, setup_golden, setup_not_utf8, setup_perturbed, setup_search)


def test_model_facts_are_the_programs():
    assert quorvel.PARAMETER_COUNT == 50
    assert quorvel.STATE_COUNT == 12
    # The names are the "Meaning" column of docs/model.md's table of codes.
    table = (ROOT / "docs" / "model.md").read_text()
    documented = {int(code): meaning for code, meaning in
                  re.findall(r"^\| (\d+) \| [^|]+ \| ([^|]+?) \|$", table, re.M)}
    assert sorted(documented) == list(range(1, 33))
    assert quorvel.OUTPUT_CODES == documented
    assert quorvel.OUTPUT_CODES[1] == "state y1"


def test_from_dir_reads_every_input_and_deletes_nothing(workdir):
    setup_perturbed(workdir)
    before = files(workdir)
    inputs = quorvel.Inputs.from_dir(workdir)
    assert files(workdir) == before
    assert inputs.settings == {"solver": "ode45", "relt": "1e-6", "abst": "1e-9", "maxStep": "1",
                               "refine": "1"}
    assert inputs.params.dtype == np.float64 and inputs.params.shape == (50,)
    assert inputs.params[0] == 1.1 and inputs.params[2] == 4
    assert inputs.states.dtype == np.float64 and inputs.states.shape == (12,)
    assert inputs.codes == [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29]
    np.testing.assert_array_equal(inputs.ld, [[12 * k, (k + 1) % 2] for k in range(21)])
    np.testing.assert_array_equal(inputs.temp, [[0, 20], [48, 25], [120, 18]])
    assert inputs.vern == ["front end text\r\n", "kept as read"]
    assert inputs.pmpt.dtype == quorvel.PMPT_DTYPE and len(inputs.pmpt) == 3
    assert list(inputs.pmpt[1]) == [3, 100, 90, 0.5, "a"]
    assert inputs.stpt.dtype == quorvel.STPT_DTYPE
    assert list(inputs.stpt["time"]) == [50, 50, 170.5]
    assert inputs.seed_time is None and inputs.seed_data is None


def test_from_dir_reads_the_seed_of_a_search(workdir):
    setup_search(workdir)
    inputs = quorvel.Inputs.from_dir(workdir)
    times = [float(t) for t in (workdir / "Time.txt").read_text().split()]
    np.testing.assert_array_equal(inputs.seed_time, times)
    assert inputs.seed_data.shape == (len(times), 12)


@pytest.mark.parametrize("setup", [setup_example, setup_perturbed, setup_golden, setup_search,
                                   setup_not_utf8])
def test_write_dir_writes_inputs_that_run_the_same(tmp_path, setup):
    """Inputs read and written back make the program write what it writes on
    the original files."""
    original = tmp_path / "original"
    original.mkdir()
    model = setup(original)
    inputs = quorvel.Inputs.from_dir(original, model)
    copy = tmp_path / "copy"
    copy.mkdir()
    inputs.write_dir(copy, model)
    again = quorvel.Inputs.from_dir(copy, model)
    for name in ("params", "states", "ld", "temp", "seed_time", "seed_data"):
        assert_same_array(getattr(inputs, name), getattr(again, name), name)
    for name in ("settings", "codes", "vern"):
        assert getattr(inputs, name) == getattr(again, name)
    for name in ("pmpt", "stpt"):
        a, b = getattr(inputs, name), getattr(again, name)
        assert (a is None and b is None) or (a.tobytes() == b.tobytes())
    tmax = 3 if model == "g" else 24
    for d in (original, copy):
        status, _, stderr = run_program(d, model, tmax)
        assert status == 0, stderr
    # The model files stay as they were written (the numbers in other words).
    kept = {f"{model}.ops", f"{model}.pmpt", f"{model}.stpt"}
    results = [{n: b for n, b in files(d).items() if n not in kept} for d in (original, copy)]
    assert_same_files(*results)


def test_inputs_made_by_hand_run_like_the_files(workdir):
    setup_example(workdir)
    read = quorvel.Inputs.from_dir(workdir)
    by_hand = quorvel.Inputs(
        settings={"solver": "ode45", "relt": "1e-6", "abst": "1e-9", "maxStep": "1", "refine": "1"},
        params=[float(v) for v in (EXAMPLE / "Params.txt").read_text().split()],
        states=[0.5] * 10 + [0, 0],
        codes=[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29],
        ld=[[12 * k, (k + 1) % 2] for k in range(21)],
    )
    a, b = quorvel.simulate(read, 48), quorvel.simulate(by_hand, 48)
    assert_same_array(a.data, b.data)
    changed = read.copy(params=np.where(np.arange(50) == 0, 1.2, read.params))
    assert read.params[0] == 1.1, "copy shares no array"
    assert quorvel.simulate(changed, 48).data[-1, 0] != a.data[-1, 0]
    pmpt = quorvel.simulate(read.copy(pmpt=[(40, 10, 20, 2, "f")]), 48)
    assert pmpt.perturbed_params == [40] and pmpt.paramvals.shape == (len(pmpt.time), 1)
    assert quorvel.simulate(read.copy(pmpt=pmpt_array()), 48).paramvals is not None


def pmpt_array():
    records = np.zeros(1, dtype=quorvel.PMPT_DTYPE)
    records[0] = (40, 10, 20, 2, "f")
    return records


def test_a_bad_record_made_by_hand_is_refused():
    with pytest.raises(ValueError, match="pmpt"):
        quorvel.Inputs(pmpt=[(40, 10, 20, 2)])
    with pytest.raises(ValueError, match="kind"):
        quorvel.Inputs(pmpt=[(40, 10, 20, 2, "ab")])
    with pytest.raises(ValueError, match="params"):
        quorvel.Inputs(params=np.zeros((5, 10)))
    with pytest.raises(ValueError, match="codes"):
        quorvel.Inputs(codes=[1, 2**40])


def test_the_result_holds_the_rows_and_their_names(workdir):
    setup_perturbed(workdir)
    result = quorvel.simulate(quorvel.Inputs.from_dir(workdir), 240)
    n = len(result.time)
    assert n > 240 and result.time[0] == 0 and result.time[-1] == 240
    assert result.data.shape == (n, 12) and result.data.dtype == np.float64
    assert result.codes == [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 29]
    assert result.columns == [f"state y{k}" for k in range(1, 13)]
    np.testing.assert_array_equal(result.column(25), result.data[:, 10])
    assert result.light.shape == (n, 1)
    assert set(np.unique(result.light)) == {0.0, 1.0}
    assert result.temperature.shape == (n,)
    assert result.perturbed_params == [3, 40]
    assert result.paramvals.shape == (n, 2)
    assert result.vern == ["front end text\r\n", "kept as read"]
    assert result.message == "" and result.outcome is None and result.floquet is None
    for name in ("time", "data", "light", "temperature", "paramvals"):
        array = getattr(result, name)
        assert array.flags.c_contiguous and array.flags.writeable
        assert array.base is not None, f"{name} is handed over, not copied"


def test_the_arrays_are_the_values_written(tmp_path):
    d = tmp_path / "w"
    d.mkdir()
    setup_example(d)
    result = quorvel.simulate(quorvel.Inputs.from_dir(d), 24)
    result.write_dir(d)
    written = np.loadtxt(d / "Data.txt")
    np.testing.assert_allclose(result.data, written, atol=5e-7, rtol=0)
    np.testing.assert_allclose(result.time, np.loadtxt(d / "Time.txt"), atol=5e-7, rtol=0)


def test_to_pandas(workdir):
    setup_perturbed(workdir)
    result = quorvel.simulate(quorvel.Inputs.from_dir(workdir), 24)
    if importlib.util.find_spec("pandas") is None:
        with pytest.raises(ImportError, match="python3-pandas"):
            result.to_pandas()
        return
    frame = result.to_pandas()
    assert list(frame.columns) == result.columns + ["light", "temperature", "P3", "P40"]
    np.testing.assert_array_equal(frame.index.to_numpy(), result.time)
    np.testing.assert_array_equal(frame["state y1"].to_numpy(), result.data[:, 0])


RUNS = [
    ("completed", "clock", "24", None),
    ("Params.txt missing", "clock", "24", None),
    ("bad LD.txt", "clock", "24", None),
    ("final", "clock", "24", "final"),
    ("another mode", "clock", "24", "Run"),
    ("tmax not a number", "clock", "abc", None),
    ("unknown method", "clock", "24", None),
]


@pytest.mark.parametrize("name,model,tmax,mode", RUNS, ids=[r[0] for r in RUNS])
def test_run_in_dir_does_what_the_program_does(tmp_path, name, model, tmax, mode):
    dirs = []
    for side in ("program", "package"):
        d = tmp_path / side
        d.mkdir()
        setup_example(d)
        if name == "unknown method":
            (d / "Settings.txt").write_text("solver=ode46\nrelt=1\nabst=1\nmaxStep=1\nrefine=1\n")
        if name == "Params.txt missing":
            (d / "Params.txt").unlink()
        if name == "bad LD.txt":
            (d / "LD.txt").write_text("0 1\n12\n")
        dirs.append(d)
    args = [model, tmax] + ([mode] if mode else [])
    status, _, stderr = run_program(dirs[0], *args)
    done = quorvel.run_in_dir(dirs[1], tmax, model, mode or "run")
    assert done.status == status
    assert done.stderr == stderr.removesuffix("\n").replace(str(dirs[0]), str(dirs[1]))
    assert_same_files(files(dirs[0]), files(dirs[1]))


def test_help_is_enough_to_start():
    for thing in (quorvel, quorvel.simulate, quorvel.simulate_many, quorvel.run_in_dir,
                  quorvel.Inputs, quorvel.Inputs.from_dir, quorvel.Inputs.write_dir, quorvel.Result,
                  quorvel.Result.write_dir, quorvel.Result.to_pandas, quorvel.RunError,
                  quorvel.RunStatus):
        assert thing.__doc__ and len(thing.__doc__) > 40, thing
    assert "Inputs.from_dir" in quorvel.simulate.__doc__


def test_a_run_in_memory_touches_no_file(tmp_path, monkeypatch):
    d = tmp_path / "in"
    d.mkdir()
    setup_perturbed(d)
    inputs = quorvel.Inputs.from_dir(d)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    monkeypatch.chdir(cwd)
    quorvel.simulate(inputs, 240)
    quorvel.simulate_many([(inputs, 24)] * 4)
    assert list(cwd.iterdir()) == []


@pytest.mark.parametrize("setup", [setup_perturbed, setup_search, setup_not_utf8])
def test_a_result_pickles_bit_for_bit(tmp_path, setup):
    """A result sent to another process (pickle) writes the same files."""
    d = tmp_path / "in"
    d.mkdir()
    setup(d)
    result = quorvel.simulate(quorvel.Inputs.from_dir(d), 24)
    again = pickle.loads(pickle.dumps(result))
    for name in ("time", "data", "light", "temperature", "paramvals", "floquet"):
        assert_same_array(getattr(result, name), getattr(again, name), name)
    for name in ("codes", "columns", "perturbed_params", "vern", "message", "outcome", "warnings"):
        assert getattr(result, name) == getattr(again, name)
    for r, out in ((result, tmp_path / "a"), (again, tmp_path / "b")):
        out.mkdir()
        r.write_dir(out)
    assert_same_files(files(tmp_path / "a"), files(tmp_path / "b"))
    inputs = quorvel.Inputs.from_dir(d)
    assert_same_array(inputs.params, pickle.loads(pickle.dumps(inputs)).params)


def test_warnings_are_the_programs_lines(tmp_path):
    """What the program only warns about on standard error (here an unknown
    Settings.txt key) is in from_dir's inputs and in every result of them."""
    d = tmp_path / "in"
    d.mkdir()
    setup_example(d)
    with open(d / "Settings.txt", "a") as f:
        f.write("relTol=1e-6\n")
    line = len((d / "Settings.txt").read_text().splitlines())
    expected = [f"Settings.txt line {line}: unknown key relTol is ignored: the keys are solver, relt, "
                "abst, maxStep, refine, NMax, period, envFile"]
    inputs = quorvel.Inputs.from_dir(d)
    assert inputs.warnings == expected
    result = quorvel.simulate(inputs, 24)
    assert result.warnings == expected
    assert pickle.loads(pickle.dumps(result)).warnings == expected
    many = quorvel.simulate_many([(inputs, 24), (inputs.copy(warnings=[]), 24)], threads=2)
    assert [r.warnings for r in many] == [expected, []]
    # The same lines as the program's, after its prefix.
    status, _, err = run_program(d, "clock", 24)
    assert status == 0
    prefix = "quorvel_99: warning: "
    assert [w[len(prefix):] for w in err.splitlines() if w.startswith(prefix)] == expected
    # Inputs made by hand carry none.
    assert quorvel.simulate(quorvel.Inputs(**{f: getattr(inputs, f) for f in (
        "settings", "params", "states", "codes", "ld")}), 24).warnings == []


def test_the_names_come_on_first_use_and_a_run_in_a_directory_needs_no_numpy():
    """import quorvel, the sweep's engine and run_in_dir load neither numpy nor
    the modules that need it; every public name is there all the same."""
    import subprocess
    import sys
    script = (
        "import sys\n"
        "import quorvel, quorvel.sweep.cli, quorvel.sweep.engines, quorvel.sweep.local\n"
        "quorvel.run_in_dir, quorvel.RunError, quorvel.__version__, quorvel.OUTPUT_CODES\n"
        "print('numpy' in sys.modules)\n"
        "from quorvel import Inputs\n"
        "print('numpy' in sys.modules)\n"
        # a result made through a submodule alone has its methods too
        "from quorvel.simulation import simulate\n"
        f"r = simulate(Inputs.from_dir({str(EXAMPLE)!r}), 24)\n"
        "print(callable(r.write_dir), repr(r).startswith('quorvel.Result('))\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "True", "True", "True"]
    names = dir(quorvel)
    for name in quorvel.__all__:
        assert name in names and getattr(quorvel, name) is not None, name
    star = {}
    exec("from quorvel import *", star)
    assert set(quorvel.__all__) <= set(star)
    assert quorvel.simulate is quorvel.simulation.simulate
    assert quorvel.rhythm.analyse and quorvel.prc.curve
    with pytest.raises(AttributeError, match="module 'quorvel' has no attribute 'nothing'"):
        quorvel.nothing
