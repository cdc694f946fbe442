"""tools/sweep run's local engine in-process (the library's run_in_dir in
workers started once): the files, exit records, messages and resume of the
engine that starts the program; the runner as a module; the progress line."""

import importlib.machinery
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import time
import types

import pytest

from support import (REPO, SWEEP, EXAMPLE, files_difference, index_rows, joblog_seqs, program,
                     result_files, run_plain)

pytestmark = pytest.mark.timeout(300)


def in_process_env():
    """The environment of a run by the library: no QUORVEL_99."""
    return {k: v for k, v in os.environ.items() if k != "QUORVEL_99"}


def sweep(*args, program_run=False, timeout=240):
    """tools/sweep ARGS in-process (or, program_run, starting the program)."""
    env = in_process_env()
    if program_run:
        env["QUORVEL_99"] = program()
    return subprocess.run([SWEEP, *args], capture_output=True, text=True, env=env,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def make(out, *keys, tmax="48"):
    done = sweep("make", EXAMPLE, str(out), "--model", "clock", "--tmax", tmax, *keys,
                 program_run=True)
    assert done.returncode == 0, done.stderr
    return index_rows(out)


def plain_copy(out):
    """A copy of a sweep just made, each variant run there as a front end runs it."""
    plain = f"{out}-plain"
    shutil.copytree(out, plain)
    for row in index_rows(plain):
        assert run_plain(os.path.join(plain, row[0]), row[1], row[2]) in (0, 1), row
    return plain


def finished(out, rows):
    return {r[0] for r in rows if os.path.isfile(os.path.join(out, r[0], ".exit"))}


def exits(out, rows):
    """dir -> the text of its .exit."""
    found = {}
    for r in rows:
        with open(os.path.join(out, r[0], ".exit")) as f:
            found[r[0]] = f.read()
    return found


def assert_same_results(plain, out, rows):
    for row in rows:
        found = files_difference(result_files(os.path.join(plain, row[0])),
                                 result_files(os.path.join(out, row[0])))
        assert found is None, f"{row[0]}: {found}"


def load_runner():
    """python/quorvel/sweep/runner.py loaded from its file alone (it needs
    nothing but the standard library, as on a cluster node)."""
    path = os.path.join(REPO, "python", "quorvel", "sweep", "runner.py")
    loader = importlib.machinery.SourceFileLoader("sweep_runner", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module, path


def test_the_runner_is_a_module_that_runs_one_variant(tmp_path):
    out = tmp_path / "out"
    rows = make(out, "P1=0.9,1.1")
    plain = plain_copy(out)
    runner, path = load_runner()
    with open(path, "rb") as a, open(out / "job.py", "rb") as b:
        assert a.read() == b.read(), "job.py is not the runner module's file"
    here = os.getcwd()
    spawn = runner.spawn(program())  # (the path resolved here: a run changes directory)
    try:
        assert runner.run_one(spawn, str(out), rows[1][:3]) == 0
        # finished: passed over
        assert runner.run_one(spawn, str(out), rows[1][:3]) is None
    finally:
        os.chdir(here)
    assert finished(out, rows) == {rows[1][0]}
    assert exits(out, rows[1:]) == {rows[1][0]: "0\n"}
    assert_same_results(plain, out, rows[1:])


def test_in_process_runs_give_the_files_and_messages_of_the_program(tmp_path):
    """A failing variant, a variant whose files changed and one with a file
    too many: the in-process engine writes what the engine starting the
    program writes, and what plain runs write."""
    rows = make(tmp_path / "lib", "solver=ode45,ode99", "P1=1,1.1,1.2")
    shutil.copytree(tmp_path / "lib", tmp_path / "prog")
    plain = plain_copy(tmp_path / "lib")
    for out in ("lib", "prog"):
        with open(tmp_path / out / "0002" / "Params.txt", "a") as f:
            f.write("9 9 9\n")
        (tmp_path / out / "0003" / "stray.txt").write_text("left over\n")
        os.unlink(tmp_path / out / "0005" / "States.txt")
    lib = sweep("run", str(tmp_path / "lib"), "-j", "2")
    prog = sweep("run", str(tmp_path / "prog"), "-j", "2", program_run=True)
    assert (lib.returncode, prog.returncode) == (1, 1), lib.stderr
    assert sorted(lib.stderr.replace(str(tmp_path / "lib"), "OUT").splitlines()) == \
        sorted(prog.stderr.replace(str(tmp_path / "prog"), "OUT").splitlines())
    assert "3 of 6 runs failed" in lib.stderr
    assert re.fullmatch(r"6 / 6 runs, \d+ per second, [0-9.]+ s\n", lib.stdout), lib.stdout
    assert exits(tmp_path / "lib", rows) == exits(tmp_path / "prog", rows)
    assert sorted(joblog_seqs(tmp_path / "lib")) == list(range(1, 7))
    assert_same_results(plain, tmp_path / "lib", rows)
    assert_same_results(tmp_path / "prog", tmp_path / "lib", rows)
    with open(tmp_path / "lib" / "provenance.json") as f:
        record = json.load(f)["runs"][-1]
    assert record["engine"] == "local" and record["in_process"] is True
    assert os.path.basename(record["program"]).startswith("_core")
    assert record["version"] == subprocess.run([program(), "--version"], capture_output=True,
                                               text=True).stdout.strip()


def wait_for_group_end(pgid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)
    raise AssertionError("the sweep's workers did not end")


@pytest.mark.parametrize("how", ["term", "kill"])
def test_an_interrupted_in_process_run_resumes_with_the_variants_not_finished(tmp_path, how):
    out = tmp_path / "out"
    rows = make(out, "P1=0.8:1.2:0.004", tmax="2400")
    plain = plain_copy(out)
    first = subprocess.Popen([SWEEP, "run", str(out), "-j", "2"], env=in_process_env(),
                             start_new_session=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while len(finished(out, rows)) < 20 and first.poll() is None:
        assert time.monotonic() < deadline, "the sweep did not start"
        time.sleep(0.005)
    if how == "term":
        # the runs under way end, no more start
        first.send_signal(signal.SIGTERM)
    else:
        # every process at once, runs cut short
        os.killpg(first.pid, signal.SIGKILL)
    _, err = first.communicate(timeout=60)
    wait_for_group_end(first.pid)
    done = finished(out, rows)
    assert 20 <= len(done) < len(rows), "the sweep ended before it was stopped"
    if how == "term":
        assert first.returncode == 143
        assert f"stopped; run again to go on: tools/sweep run {out}" in err
    stamps = {d: os.stat(out / d / ".exit").st_mtime_ns for d in done}
    before = len(joblog_seqs(out))
    again = sweep("run", str(out), "-j", "2")
    assert again.returncode == 0, again.stderr
    assert f"{len(done)} of {len(rows)} already done; running the other " \
           f"{len(rows) - len(done)}" in again.stderr
    ran = {rows[n - 1][0] for n in joblog_seqs(out)[before:]}
    assert ran == {r[0] for r in rows} - done
    assert {d: os.stat(out / d / ".exit").st_mtime_ns for d in done} == stamps
    assert_same_results(plain, out, rows)


def test_progress_is_one_line_rewritten_on_a_terminal(tmp_path):
    out = tmp_path / "out"
    rows = make(out, "P1=0.8:1.2:0.001", tmax="480")
    master, slave = pty.openpty()
    started = time.monotonic()
    with subprocess.Popen([SWEEP, "run", str(out), "-j", "2"], env=in_process_env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave) as run:
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:      # the terminal's other end closed
                break
            if not chunk:
                break
            shown += chunk
        assert run.wait(timeout=120) == 0
        assert run.stdout.read() == b""
    seconds = time.monotonic() - started
    os.close(master)
    text = shown.decode()
    assert text.endswith("\n") and text.count("\n") == 1, text[-200:]
    updates = text.rstrip().split("\r")[1:]
    total = len(rows)
    assert len(updates) >= 2, text
    assert len(updates) <= 4 * seconds + 3, f"{len(updates)} updates in {seconds:.1f} s"
    for update in updates[:-1]:
        assert re.fullmatch(rf"\d+ / {total} runs, \d+ per second(, [0-9.]+ (s|min \d\d s) "
                            rf"left)? *", update), update
    assert re.fullmatch(rf"{total} / {total} runs, \d+ per second, [0-9.]+ s *", updates[-1])


def workers_of(pid):
    """The child processes of a process."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


@pytest.mark.parametrize("signum, kept", [(signal.SIGSEGV, "139\n"), (signal.SIGKILL, None)])
def test_a_worker_ended_by_a_signal_is_replaced_and_its_run_recorded_as_a_programs(
        tmp_path, signum, kept):
    """A crash inside a run (SIGSEGV) gives its variant the exit status a
    crashed program gets, 128 + 11; a kill from outside (SIGKILL) leaves it
    without one, to run again. The other variants run in a new worker."""
    out = tmp_path / "out"
    rows = make(out, "P1=0.9,1,1.1", tmax="48000")
    run = subprocess.Popen([SWEEP, "run", str(out), "-j", "1"], env=in_process_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # the second variant's run under way: its inputs read (the run deletes
    # them as it reads them), its exit status not yet written
    second = out / "0002"
    deadline = time.monotonic() + 60
    while (second / "Params.txt").exists() or (second / ".exit").exists():
        assert time.monotonic() < deadline and run.poll() is None, "the run did not start"
        time.sleep(0.001)
    os.kill(workers_of(run.pid)[0], signum)
    _, err = run.communicate(timeout=120)
    assert run.returncode == 1, err
    assert exits(out, [rows[0], rows[2]]) == {"0001": "0\n", "0003": "0\n"}
    where = os.path.join(str(out), "0002")
    if kept is None:
        assert not (second / ".exit").exists()
        assert "not finished: 0002 (no exit status; run again to retry it)" in err
    else:
        assert exits(out, rows[1:2]) == {"0002": kept}
        assert f"{where}: quorvel_99 exited with status 139: " in err
        assert "failed: 0002: " in err
        assert sorted(joblog_seqs(out)) == [1, 2, 3]


def test_an_exit_record_that_cannot_be_written_is_named_by_its_whole_path(tmp_path, capfd):
    """A run that leaves a directory where the exit record is written: the
    variant is reported not run, the record's whole path named."""
    out = tmp_path / "out"
    rows = make(out, "P1=0.9")
    runner, _ = load_runner()

    def run(where, model, tmax):
        os.makedirs(os.path.join(where, ".exit.tmp", "inside"))
        return 0

    assert runner.run_one(run, str(out), rows[0][:3]) == -1
    where = os.path.join(str(out), rows[0][0])
    assert capfd.readouterr().err == \
        f"{where}: not run: {where}/.exit.tmp: Is a directory\n"
    assert finished(out, rows) == set()
