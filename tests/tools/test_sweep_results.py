"""tools/sweep collect and summary: before any run, the summary's rows read
once (its rhythm columns against quorvel.rhythm's own reading of each
variant's files, through files that are not as the program writes them),
and the functions collect() and summary() a notebook calls."""

import contextlib
import inspect
import math
import os
import shutil
import sys
import threading

import pytest

from support import EXAMPLE, SWEEP, index_rows, need_engine, program, run_tool, table_difference

pytestmark = pytest.mark.timeout(300)

CODES = (*range(1, 11), 25, 29)


def sweep(*args, **kw):
    return run_tool(SWEEP, *args, **kw)


def make(out, *keys, tmax="120"):
    sweep("make", EXAMPLE, str(out), "--model", "clock", "--tmax", tmax, *keys, check=True)
    return index_rows(out)


def listing(out):
    """Every file of a sweep, with its bytes: what a refused command must leave."""
    found = {}
    for top, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), out)] = f.read()
    return found


def read_table(path):
    with open(path, encoding="latin-1", newline="") as f:
        return [line.split("\t") for line in f.read().split("\n")[:-1]]


@pytest.fixture(scope="module")
def package():
    """The build tree's package quorvel (beside the program), imported here."""
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(os.path.join(os.path.dirname(program()), "..", "python"))
        import quorvel.sweep.collect
        import quorvel.sweep.summary
        yield quorvel


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    """Ten days of the example for 40 values of P1, the first two with a
    solver that does not exist (they fail), the third not run: more variants
    than summary reads without its pool."""
    top = tmp_path_factory.mktemp("scan")
    table = top / "design.tsv"
    table.write_text("P1\tsolver\n" + "".join(
        f"{0.8 + k / 100:.2f}\t{'ode99' if k < 2 else 'ode45'}\n" for k in range(40)))
    out = top / "scan"
    rows = make(out, "--table", str(table), tmax="240")
    done = sweep("run", str(out))
    assert done.returncode == 1, done.stderr
    os.remove(out / rows[2][0] / ".exit")
    return out


@pytest.fixture
def small(tmp_path):
    """Three variants of the example, made and not run."""
    out = tmp_path / "small"
    make(out, "P1=0.9,1,1.1", tmax="48")
    return out


# ---------------------------------------------------------------- before any run

@pytest.mark.parametrize("args", [["collect"], ["collect", "--format", "tsv"], ["summary"],
                                  ["summary", "--no-rhythm"], ["summary", "--codes", "1"]])
@pytest.mark.parametrize("earlier", [False, True])
def test_before_any_run_one_line_exit_status_1_and_no_file(small, args, earlier):
    """A sweep made and not run (or whose runs were all undone): one line,
    exit status 1, and the sweep as it was: no file made, none replaced."""
    if earlier:
        # results of an earlier round, their variants since made to run again
        for name in ("results.h5", "results.tsv", "summary.tsv"):
            (small / name).write_text("earlier\n")
    before = listing(small)
    done = sweep(args[0], str(small), *args[1:])
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f"sweep: {small}: nothing has run yet (no variant has an exit "
                           f"status); tools/sweep run {small} runs it\n")
    assert listing(small) == before


def test_the_functions_refuse_before_any_run(package, small):
    for call in (lambda: package.sweep.collect.collect(str(small)),
                 lambda: package.sweep.collect.collect(str(small), format="tsv"),
                 lambda: package.sweep.summary.summary(str(small))):
        with pytest.raises(package.sweep.SweepError, match="nothing has run yet"):
            call()
    # a request that is wrong whether run or not says so first
    with pytest.raises(package.sweep.SweepError, match="give --format hdf5 or --format tsv"):
        package.sweep.collect.collect(str(small), format="csv")
    done = sweep("collect", str(small), "--format", "csv")
    assert (done.returncode, done.stderr) == (2, "sweep: collect: give --format hdf5 or "
                                                 "--format tsv\n")
    assert sorted(os.listdir(small)) == ["0001", "0002", "0003", "index.tsv", "inputs.sha256",
                                         "job.py", "provenance.json"]


def test_one_variant_run_is_enough(small):
    rows = index_rows(small)
    sweep("run", str(small), check=True)
    for row in rows[1:]:
        os.remove(small / row[0] / ".exit")
    done = sweep("summary", str(small), check=True)
    assert done.stdout == f"3 variants: 1 finished, 0 failed, 2 not run; {small}/summary.tsv\n"
    assert [line[4] for line in read_table(small / "summary.tsv")[1:]] == ["0", "-", "-"]
    done = sweep("collect", str(small), "--format", "tsv", check=True)
    assert done.stdout == f"3 variants (1 run) in {small}/results.tsv\n"


# ---------------------------------------------------------------- the summary

def rhythm_fields(package, where, model, wanted, days=5):
    """The rhythm fields of a variant as quorvel.rhythm reads its files itself
    (empty where it cannot): of each wanted code (its first column), or of
    each column when wanted is a count of columns."""
    by_position = isinstance(wanted, int)
    empty = [""] * 4 * (wanted if by_position else len(wanted))
    try:
        lines = package.rhythm.analyse(where, days=days, model=model)
    except package.RunError:
        return empty
    if by_position:
        chosen = lines + [None] * (wanted - len(lines))
    else:
        by_code = {}
        for line in lines:
            by_code.setdefault(line["code"], line)
        chosen = [by_code.get(c) for c in wanted]
    return [package.rhythm.field_text(k, line[k]) if line else ""
            for line in chosen for k in ("period", "phase", "amplitude", "entrained")]


# How a variant's files are changed, and so read by quorvel.rhythm's own
# reading rather than the quick one (or by the quick one as a cross-check).
def _edit(name, change):
    def apply(where):
        path = os.path.join(where, name)
        if change is None:
            os.remove(path)
            return
        with open(path, encoding="latin-1", newline="") as f:
            text = f.read()
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(change(text))
    return apply


GARBLED = [
    ("as written", _edit("Data.txt", lambda t: t)),
    ("line ends CR LF", _edit("Data.txt", lambda t: t.replace("\n", "\r\n"))),
    ("a blank line", _edit("Data.txt", lambda t: t.replace("\n", "\n\n", 1))),
    ("a line of white space", _edit("Data.txt", lambda t: t.replace("\n", "\n \t\n", 1))),
    ("rows missing", _edit("Data.txt", lambda t: "".join(t.splitlines(True)[:-5]))),
    ("cut short", _edit("Data.txt", lambda t: t[:-1])),
    ("no Data.txt", _edit("Data.txt", None)),
    ("a nan", _edit("Data.txt", lambda t: t.replace("\n0.", "\nnan ", 1))),
    ("a number with _", _edit("Data.txt", lambda t: t.replace("\n", "\n1_0 ", 1))),
    ("a non-breaking space", _edit("Data.txt", lambda t: t.replace("\t", "\xa0", 3))),
    ("no number", _edit("Data.txt", lambda t: t.replace("\n", "\n1.5.2 ", 1))),
    ("a row of 2 times", _edit("Time.txt", lambda t: t.replace("\n", " 1\n", 1))),
    ("no times", _edit("Time.txt", lambda t: "")),
    ("light rows missing", _edit("LD.txt", lambda t: "".join(t.splitlines(True)[:-3]))),
    ("no light rows", _edit("LD.txt", None)),
    ("schedule out of order", _edit(".inputs/LD.txt", lambda t: "12 1\n0 0\n")),
    ("no schedule", _edit(".inputs/LD.txt", None)),
    ("status with a tab", _edit(".exit", lambda t: "0\tx\ny\n")),
]


@pytest.fixture(scope="module")
def garbled(scan, tmp_path_factory):
    """The scan, its finished variants from the fourth on each changed as GARBLED says."""
    out = tmp_path_factory.mktemp("garbled") / "scan"
    shutil.copytree(scan, out)
    rows = index_rows(out)
    assert len(rows) - 3 >= len(GARBLED)
    for row, (_, change) in zip(rows[3:], GARBLED):
        change(out / row[0])
    return out


def test_rhythm_columns_are_those_of_each_variants_files(package, garbled):
    """Each variant's rhythm fields are those quorvel.rhythm reads from its
    files itself, whatever is in them; the row count and the last row are
    Data.txt's as written; every line has every column."""
    table = package.sweep.summary.summary(str(garbled), workers=1)
    names, lines = table.columns, table.rows
    first = names.index("code1_period")
    assert names[first:] == [f"code{c}_{k}" for c in CODES
                             for k in ("period", "phase", "amplitude", "entrained")]
    rows = index_rows(garbled)
    cases = ["failed", "failed", "not run"] + [case for case, _ in GARBLED]
    cases += ["as written"] * (len(rows) - len(cases))
    for case, row, line in zip(cases, rows, lines):
        where = garbled / row[0]
        assert len(line) == len(names), case
        expected = [""] * 4 * len(CODES) if case == "not run" else \
            rhythm_fields(package, where, "clock", CODES)
        assert line[first:] == expected, case
        if os.path.isfile(where / "Data.txt") and case != "not run":
            with open(where / "Data.txt", encoding="latin-1", newline="") as f:
                text = f.read().split("\n")
            text = text[:-1] if text[-1] == "" else text
            assert line[names.index("rows"):first] == [str(len(text))] + text[-1].split(), case
    # a status of tabs and line ends on one line, the table's shape kept
    assert lines[cases.index("status with a tab")][names.index("status")] == "0 x y"


def test_rhythm_by_column_when_the_variants_record_other_codes(package, scan, tmp_path):
    """One variant records a code twice: the last row and the rhythm by
    position (last1.., col1_period..), each column as quorvel.rhythm reads it."""
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    rows = index_rows(out)
    _edit("clock.ops", lambda t: "1 1 2 3 4 5 6 7 8 9 10 25\n")(out / rows[4][0])
    table = package.sweep.summary.summary(str(out))
    first = table.columns.index("col1_period")
    assert table.columns[first - 12:first] == [f"last{k}" for k in range(1, 13)]
    for row, line in zip(rows, table.rows):
        expected = [""] * 48 if row == rows[2] else rhythm_fields(package, out / row[0],
                                                                   "clock", 12)
        assert line[first:] == expected, row[0]


def test_rhythm_columns_of_codes_asked_for(package, garbled):
    for codes, days in (([10, 1], 3), ([1, 1, 99], 5)):
        table = package.sweep.summary.summary(str(garbled), codes=codes, days=days, workers=1)
        first = table.columns.index("status") + 3 + len(CODES)
        for row, line in zip(index_rows(garbled)[3:], table.rows[3:]):
            assert line[first:] == rhythm_fields(package, garbled / row[0], "clock", codes,
                                                 days), (codes, row[0])


@pytest.mark.parametrize("args", [[], ["--codes", "10,1", "--days", "3"], ["--no-rhythm"]])
def test_the_pool_the_command_and_the_function_write_the_same_file(package, scan, tmp_path,
                                                                    args):
    """summary.tsv the same whether read in a pool or one variant after the
    other, by the command or the function, which returns it as its table."""
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    done = sweep("summary", str(out), *args, check=True)
    assert done.stdout == f"40 variants: 37 finished, 2 failed, 1 not run; {out}/summary.tsv\n"
    with open(out / "summary.tsv", "rb") as f:
        written = f.read()
    options = {"codes": [10, 1], "days": 3} if args[:1] == ["--codes"] else \
        {"rhythm": False} if args else {}
    for workers in (1, 4):
        table = package.sweep.summary.summary(str(out), workers=workers, **options)
        with open(out / "summary.tsv", "rb") as f:
            assert f.read() == written, workers
        found = table_difference(read_table(out / "summary.tsv"), [table.columns] + table.rows)
        assert found is None, found
    assert (table.path, table.finished, table.failed, table.not_run) == \
        (str(out / "summary.tsv"), 37, 2, 1)
    assert sorted(os.listdir(out)) == sorted(os.listdir(scan) + ["summary.tsv"])
    record = table.records()[3]
    assert (record["dir"], record["status"], record["rows"]) == \
        (index_rows(out)[3][0], "0", table.rows[3][table.columns.index("rows")])


def test_an_earlier_summary_stays_whole_when_writing_fails(package, scan, tmp_path):
    """summary.tsv is written under another name and renamed into place: a
    write that fails leaves the earlier one as it was, and no other file."""
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    (out / "summary.tsv").write_text("earlier\n")
    real = package.sweep.summary.write_text

    def half_then_full_disk(path, text):
        real(path, text[:len(text) // 2])
        raise OSError(28, "No space left on device", path)
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(package.sweep.summary, "write_text", half_then_full_disk)
        with pytest.raises(OSError):
            package.sweep.summary.summary(str(out), rhythm=False)
    assert (out / "summary.tsv").read_text() == "earlier\n"
    assert sorted(os.listdir(out)) == sorted(os.listdir(scan) + ["summary.tsv"])


def test_two_threads_at_once_each_write_a_whole_file(package, scan, tmp_path):
    """Two summaries and two collects of one sweep at once, in two threads
    each: every file as one of them alone writes it, no other file left."""
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    calls = {"summary.tsv": lambda: package.sweep.summary.summary(str(out), workers=1),
             "results.tsv": lambda: package.sweep.collect.collect(str(out), format="tsv")}
    alone = {}
    for name, call in calls.items():
        call()
        alone[name] = (out / name).read_bytes()
        (out / name).unlink()
    for _ in range(3):
        threads = [threading.Thread(target=call) for call in calls.values() for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name in calls:
            assert (out / name).read_bytes() == alone[name], name
        assert sorted(os.listdir(out)) == sorted(os.listdir(scan) + list(calls))


def hiding(tmp_path, module):
    """A PYTHONPATH on which importing module fails as when it is not installed."""
    hidden = tmp_path / "hidden" / module
    hidden.mkdir(parents=True)
    (hidden / "__init__.py").write_text(f"raise ImportError(\"No module named '{module}'\", "
                                        f"name='{module}')\n")
    return {"PYTHONPATH": str(hidden.parent)}


def test_without_scipy_the_summary_is_the_same(scan, tmp_path):
    """The rhythm columns need numpy only: with scipy missing the summary
    has them, byte for byte as with it, and says nothing more."""
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    assert sweep("summary", str(out)).returncode == 0
    with_scipy = (out / "summary.tsv").read_bytes()
    done = sweep("summary", str(out), env=hiding(tmp_path, "scipy"))
    assert (done.returncode, "not installed" in done.stderr) == (0, False)
    assert (out / "summary.tsv").read_bytes() == with_scipy
    assert read_table(out / "summary.tsv")[0][-1].endswith("_entrained")


def test_the_default_days_are_those_of_the_rhythm(package):
    days = inspect.signature(package.sweep.summary.summary).parameters["days"].default
    assert days == package.rhythm.DEFAULT_DAYS


@pytest.mark.parametrize("options", [{"codes": [1.5]}, {"codes": "1"}, {"codes": []},
                                     {"codes": [True]}, {"days": 0}, {"days": -1},
                                     {"days": math.nan}, {"days": math.inf}, {"days": "5"}])
def test_the_function_refuses_what_is_no_code_or_day_count(package, small, options):
    with pytest.raises(package.sweep.SweepError) as refused:
        package.sweep.summary.summary(str(small), **options)
    assert "\n" not in str(refused.value)
    assert not (small / "summary.tsv").exists()


# ---------------------------------------------------------------- collect

def test_collect_returns_what_it_wrote_and_each_problem(package, scan, tmp_path):
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    rows = index_rows(out)
    (out / rows[5][0] / "Data.txt").unlink()
    problems = []
    done = package.sweep.collect.collect(str(out), format="tsv",
                                         on_problem=lambda *p: problems.append(p))
    assert done == package.sweep.collect.Collected(str(out / "results.tsv"), 40, 39, 1)
    assert problems == [(rows[5][0], "exit status 0, but there is no Data.txt")]
    command = sweep("collect", str(out), "--format", "tsv")
    assert command.returncode == 1
    assert command.stderr.splitlines() == [
        f"not collected: {rows[5][0]}: exit status 0, but there is no Data.txt",
        "1 of 40 variants could not be collected (status -2, the problem as message)"]


def test_without_h5py_collect_names_the_command_that_installs_it(package, scan, tmp_path):
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    with pytest.MonkeyPatch.context() as patch:
        patch.setitem(sys.modules, "h5py", None)
        with pytest.raises(package.sweep.SweepError) as refused:
            package.sweep.collect.collect(str(out))
    assert "apt-get install python3-h5py" in str(refused.value)
    # the command, with a Python that finds no h5py
    done = sweep("collect", str(out), env=hiding(tmp_path, "h5py"))
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == ("sweep: collect --format hdf5 needs h5py, which is not installed: "
                           "apt-get install python3-h5py (or give --format tsv)\n")
    assert sorted(os.listdir(out)) == sorted(os.listdir(scan))


def test_collect_to_hdf5_returns_its_file(package, scan, tmp_path):
    need_engine(_importable("h5py"), "h5py is not installed (package python3-h5py)")
    import h5py
    out = tmp_path / "scan"
    shutil.copytree(scan, out)
    done = package.sweep.collect.collect(str(out))
    assert done == package.sweep.collect.Collected(str(out / "results.h5"), 40, 39, 0)
    with h5py.File(done.path, "r") as f:
        assert list(f["index"]["status"]) == [1, 1, -1] + [0] * 37


def _importable(name):
    with contextlib.suppress(ImportError):
        __import__(name)
        return True
    return False
