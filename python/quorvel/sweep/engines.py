"""What every engine of a sweep shares: the sweep's lock, the rounds of runs
and their job log (resume), the reports of failed and unfinished variants;
and run, which starts the local engine or GNU parallel."""

import os
import re
import shutil
import sys
import time

from quorvel.sweep.common import (EXIT_FILE, JOBLOG, LOCK_FILE, STOP_FILE, SweepError,
                                  find_program, read_index, read_provenance, read_text,
                                  record_run, stamp, write_text)
from quorvel.sweep.designs import count_value
from quorvel.sweep.make import write_runner

MAX_SLOTS = 1024             # runs at once on this machine (-j)
JOBLOG_HEADER = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"


def lock_sweep(out, verb):
    """The descriptor of OUT's lock, taken for this process and the processes it
    starts; a SweepError naming the run that holds it when another has it.

    The lock is flock(2) on OUT/.lock, whose text names the holder. The kernel
    lets it go when the last process holding it ends, however it ends, so a
    crashed run leaves no stale lock (the file stays, its text is rewritten
    by the next holder)."""
    import fcntl
    fd = os.open(os.path.join(out, LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = b""
        deadline = time.monotonic() + 1.0
        # the holder writes its line just after taking the lock
        while not holder.strip() and time.monotonic() < deadline:
            holder = os.pread(fd, 4096, 0)
            if not holder.strip():
                time.sleep(0.02)
        os.close(fd)
        holder = holder.decode("latin-1").strip().replace("\n", " ") or "another run"
        raise SweepError(f"{out}: in use by {holder}; run again when it has ended") from None
    os.ftruncate(fd, 0)
    os.pwrite(fd, f"tools/sweep {verb} (pid {os.getpid()} on {os.uname().nodename}, "
                  f"started {stamp()})\n".encode("latin-1", "replace"), 0)
    return fd


def need_tool(name, package):
    if shutil.which(name) is None:
        raise SweepError(f"{name} is not installed (Debian package {package})")


def is_done(out, row):
    return os.path.exists(os.path.join(out, row[0], EXIT_FILE))


def failed_runs(out, rows, known):
    """The variants whose runs failed; known: line -> exit status of those just run."""
    failed = []
    for n, row in enumerate(rows, 1):
        if n in known:
            if known[n] != 0:
                failed.append(row[0])
            continue
        exit_file = os.path.join(out, row[0], EXIT_FILE)
        if os.path.isfile(exit_file) and read_text(exit_file).strip() != "0":
            failed.append(row[0])
    return failed


def report_failures(out, rows, known=None):
    """Each failed variant (at most ten) with its ReturnMsg.txt on standard
    error; the failed variants."""
    failed = failed_runs(out, rows, known or {})
    for name in failed[:10]:
        msg_file = os.path.join(out, name, "ReturnMsg.txt")
        msg = read_text(msg_file) if os.path.isfile(msg_file) else ""
        print(f"failed: {name}: {msg}", file=sys.stderr)
    if len(failed) > 10:
        print(f"... and {len(failed) - 10} more (tools/sweep summary {out})", file=sys.stderr)
    return failed


def report_unfinished(out, rows, pending):
    """The variants of a round that ended without an exit status (not run, or
    their run stopped from outside), each named; their count."""
    unfinished = [rows[n - 1][0] for n in pending if not is_done(out, rows[n - 1])]
    for name in unfinished[:10]:
        print(f"not finished: {name} (no exit status; run again to retry it)", file=sys.stderr)
    if len(unfinished) > 10:
        print(f"... and {len(unfinished) - 10} more", file=sys.stderr)
    return len(unfinished)


def report_round(out, rows, pending, known=None):
    """The failed and the unfinished variants reported; whether there were any."""
    failed = report_failures(out, rows, known)
    unfinished = report_unfinished(out, rows, pending)
    if failed:
        print(f"{len(failed)} of {len(rows)} runs failed", file=sys.stderr)
    if unfinished:
        print(f"{unfinished} of {len(rows)} variants did not finish", file=sys.stderr)
    return bool(failed or unfinished)


def per_job_value(word, value):
    if value == "auto":
        return "auto"
    return count_value(word, value)


def start_round(out, rows):
    """Index line numbers of the variants still to run.

    OUT/joblog marks a round of runs under way: without it, every variant is
    run again (its exit status is removed; its inputs come back from its
    copy); with it, the variants that have an exit status are passed over.
    """
    joblog = os.path.join(out, JOBLOG)
    if not os.path.isfile(joblog):
        # a sweep never run holds no exit status to remove
        never_run = read_provenance(out).get("runs") == []
        for row in [] if never_run else rows:
            try:
                os.unlink(os.path.join(out, row[0], EXIT_FILE))
            except FileNotFoundError:
                pass
        write_text(joblog, JOBLOG_HEADER)
        return list(range(1, len(rows) + 1))
    pending = [n for n, row in enumerate(rows, 1) if not is_done(out, row)]
    done = len(rows) - len(pending)
    if not pending:
        print(f"{len(rows)} of {len(rows)} already done (delete {joblog} to run again)")
    elif done:
        print(f"{done} of {len(rows)} already done; running the other {len(pending)}",
              file=sys.stderr)
    return pending


def log_done(out, rows, lines):
    """Job log lines for variants that have finished by another engine."""
    with open(os.path.join(out, JOBLOG), "a") as log:
        for n in lines:
            exit_file = os.path.join(out, rows[n - 1][0], EXIT_FILE)
            if os.path.isfile(exit_file):
                status = read_text(exit_file).strip()
                log.write(f"{n}\t-\t{os.stat(exit_file).st_mtime:.3f}\t-\t0\t0\t{status}\t0\t"
                          f"{rows[n - 1][0]}\n")


def slot_count(jobs):
    """Runs at once of -j: a number, or P% of the cores this process may use."""
    cores = len(os.sched_getaffinity(0))
    if re.fullmatch(r"[0-9]{1,9}", jobs) and int(jobs) >= 1:
        slots = int(jobs)
    elif re.fullmatch(r"[0-9]{1,9}%", jobs) and int(jobs[:-1]) >= 1:
        slots = max(1, cores * int(jobs[:-1]) // 100)
    else:
        raise SweepError(f"-j {jobs[:40]}: give a number of runs at once, or a share of the "
                         f"cores as P%")
    if slots > MAX_SLOTS:
        raise SweepError(f"-j {jobs}: {slots} runs at once, more than {MAX_SLOTS}")
    return slots


def run(out_arg, argv, jobs="100%", hosts=None, engine=None, per_job="auto"):
    """tools/sweep run: every variant not finished, by the local engine or GNU
    parallel; the exit status (0 all finished, 1 failed or unfinished
    variants, 143 stopped).

    The local engine runs the variants in its workers with the library
    (quorvel.run_in_dir), unless QUORVEL_99 names a program: then, as GNU
    parallel does, it starts that program in each variant."""
    from quorvel.sweep import runner
    from quorvel.sweep.local import LocalEngine, Progress, in_process, library_record
    from quorvel.sweep.parallel import run_parallel
    out = os.path.abspath(out_arg)
    if engine is not None and engine not in ("local", "parallel"):
        raise SweepError(f"--engine {engine}: local or parallel")
    if per_job != "auto":
        per_job = per_job_value("--per-job", per_job)
    if engine == "local" and hosts:
        raise SweepError("--sshlogin needs GNU parallel: leave out --engine local")
    engine = engine or ("parallel" if hosts else "local")
    _, rows = read_index(out)
    if engine == "parallel":
        need_tool("parallel", "parallel")
    library = engine == "local" and not os.environ.get("QUORVEL_99")
    program = None if library else find_program()
    slots = slot_count(jobs)
    if engine == "parallel" and hosts:
        # -j is each host's share, for GNU parallel; the first batch runs here
        slots = len(os.sched_getaffinity(0))
    lock = lock_sweep(out, "run")
    write_runner(out)
    if os.path.exists(os.path.join(out, STOP_FILE)):
        os.unlink(os.path.join(out, STOP_FILE))
    pending = start_round(out, rows)
    known = {}
    if pending:
        record_run(out, argv, engine, library_record if library else None,
                   variants=len(pending))
        make_run = in_process if library else lambda: runner.spawn(program)
        local = LocalEngine(out, rows, slots, make_run)
        if engine == "local":
            local.progress = Progress(len(pending), sys.stderr.isatty())
            results, status = local.run(pending)
            local.progress.finish(len(results))
            known = {n: s for n, s, _ in results}
        else:
            status = run_parallel(out, rows, program, pending, jobs, hosts, per_job, slots,
                                  local, lock)
        if local.stopped:
            print(f"stopped; run again to go on: tools/sweep run {out_arg}", file=sys.stderr)
            return 143
    else:
        status = 0
    bad = report_round(out, rows, pending, known)
    return 1 if bad or status != 0 else 0
