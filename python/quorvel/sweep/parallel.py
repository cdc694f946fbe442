"""The GNU parallel engine: the variants in jobs of the runner (OUT/job.py),
here or on the hosts of --sshlogin."""

import math
import os
import signal
import sys

from quorvel.sweep.common import RUNNER, STOP_FILE, write_text
from quorvel.sweep.engines import log_done

# What starting one job of GNU parallel costs beyond its runs (parallel's
# bookkeeping, the shell, the runner's start; bench/sweep_overhead.sh), and
# the share of the runs' time that grouping may leave to it.
JOB_COST = 0.03
JOB_COST_SSH = 0.3
JOB_SHARE = 0.03


def auto_per_job(seconds, remaining, slots, job_cost):
    """Variants per job: enough that a job's start is a small share of its runs,
    few enough that every slot gets several jobs."""
    run = max(sum(seconds) / len(seconds), 1e-4) if seconds else 1.0
    wanted = math.ceil(job_cost / (JOB_SHARE * run))
    balanced = max(1, remaining // (3 * slots))
    return max(1, min(wanted, balanced))


def run_parallel(out, rows, program, pending, jobs, hosts, per_job, slots, local, lock):
    """The variants in jobs of GNU parallel; with --per-job auto, the first batch
    is run here by the local engine and timed to choose the jobs' size. GNU
    parallel and its jobs hold the sweep's lock too (lock: its descriptor)."""
    import subprocess
    if per_job == "auto":
        first = pending[:slots]
        results, _ = local.run(first)
        if local.stopped:
            return 143
        pending = pending[len(first):]
        per_job = auto_per_job([s for _, _, s in results], len(pending), slots,
                               JOB_COST_SSH if hosts else JOB_COST)
        print(f"{len(pending)} runs in jobs of {per_job} "
              f"(a run took {1000 * sum(s for _, _, s in results) / max(len(results), 1):.1f} ms)",
              file=sys.stderr)
    if not pending:
        return 0
    list_file = os.path.join(out, ".pending")
    groups = os.path.join(out, ".groups")
    write_text(list_file, "".join(f"{n}\n" for n in pending))
    write_text(groups, "".join(f"{first}\t{min(first + per_job - 1, len(pending))}\n"
                               for first in range(1, len(pending) + 1, per_job)))
    python = "python3" if hosts else sys.executable
    command = ["parallel", "--will-cite", "--jobs", jobs,
               "--joblog", "+" + os.path.join(out, "parallel.joblog")]
    if hosts:
        command += ["--sshlogin", hosts]
    if sys.stderr.isatty():
        command.append("--bar")
    # -q: GNU parallel quotes every word of the job for the shell that runs it
    # (here and on the hosts), so that a path is passed as it is, whatever
    # characters it holds.
    command += ["-q", "--colsep", "\t", "--arg-file", groups,
                python, "-S", os.path.join(out, RUNNER), program, out, list_file, "{1}", "{2}"]
    # The job line is plain sh; a lighter shell than the user's login shell
    # shortens every job's start.
    env = dict(os.environ, PARALLEL_SHELL="/bin/sh")
    stop_file = os.path.join(out, STOP_FILE)
    engine = subprocess.Popen(command, stdin=subprocess.DEVNULL, env=env, pass_fds=(lock,))

    def stop(*_):
        # The runners see the stop file before each run, here and on other
        # hosts: the runs under way end, no more start, and the jobs left
        # end at once. (GNU parallel's own answer to SIGTERM stops the runs.)
        local.stopped = True
        write_text(stop_file, "")
    previous = signal.signal(signal.SIGTERM, stop)
    try:
        status = engine.wait()
    finally:
        signal.signal(signal.SIGTERM, previous)
        if os.path.exists(stop_file):
            os.unlink(stop_file)
    log_done(out, rows, pending)
    return status
