"""The Slurm engine: the variants not finished as one job array, each task
running its share of them through the runner (OUT/job.py)."""

import math
import os
import re
import sys

from quorvel.sweep.common import RUNNER, SweepError, find_program, read_index, record_run, \
    write_text
from quorvel.sweep.designs import count_value
from quorvel.sweep.engines import (lock_sweep, log_done, need_tool, per_job_value,
                                   report_failures, report_round, start_round)
from quorvel.sweep.make import write_runner

SITE_ARRAY_LIMIT = 1000

# One task of the Slurm job array: entries (k-1)K+1 .. kK of the list of
# variants the submission holds. sbatch reads an #SBATCH line's quotes as sh
# does, and then expands % in the output's name (%% is a %).
SLURM_SCRIPT = """#!/bin/sh
#SBATCH --job-name=quorvel_99-sweep
#SBATCH --output={output_dir}/slurm/%A_%a.out
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
first=$(( (SLURM_ARRAY_TASK_ID - 1) * {per_job} + 1 ))
exec python3 -S {runner} {program} {out} {lines} "$first" $(( first + {per_job} - 1 ))
"""


def site_array_limit():
    """The highest array index the cluster takes (MaxArraySize - 1), at most 1000."""
    import subprocess
    try:
        done = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True,
                              timeout=30, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired):
        return SITE_ARRAY_LIMIT
    match = re.search(r"^MaxArraySize\s*=\s*(\d+)", done.stdout, re.M)
    if done.returncode != 0 or not match:
        return SITE_ARRAY_LIMIT
    return max(1, min(SITE_ARRAY_LIMIT, int(match[1]) - 1))


def submit(out_arg, argv, throttle=None, per_job="auto", max_tasks=None, passed=()):
    """tools/sweep slurm: the variants not finished as one job array; passed:
    the options for sbatch. The exit status."""
    import shlex
    import subprocess
    out = os.path.abspath(out_arg)
    passed = list(passed)
    if throttle is not None:
        throttle = count_value("--throttle", throttle)
    if per_job != "auto":
        per_job = per_job_value("--per-job", per_job)
    if max_tasks is not None:
        max_tasks = count_value("--tasks", max_tasks)
    _, rows = read_index(out)
    if "\\" in out or "\n" in out:
        # an #SBATCH line ends at a line end, and a backslash in the output's
        # name turns off the expansion of %A and %a
        raise SweepError(f"{out!r}: Slurm cannot name the tasks' output in a folder whose "
                         f"path holds a backslash or a line end; move the sweep")
    lock_sweep(out, "slurm")      # held until the submission (and its --wait) ends
    need_tool("sbatch", "slurm-client")
    program = find_program()
    write_runner(out)
    pending = start_round(out, rows)
    if not pending:
        failed = report_failures(out, rows)
        return 1 if failed else 0
    limit = max_tasks or site_array_limit()
    if per_job == "auto":
        per_job = math.ceil(len(pending) / limit)
    tasks = math.ceil(len(pending) / per_job)
    if tasks > limit:
        raise SweepError(f"--per-job {per_job}: {tasks} tasks, more than the {limit} the array "
                         f"may hold; give --per-job {math.ceil(len(pending) / limit)} or more")
    slurm_dir = os.path.join(out, "slurm")
    os.makedirs(slurm_dir, exist_ok=True)
    number = 1 + sum(1 for e in os.listdir(slurm_dir) if e.startswith("lines."))
    list_file = os.path.join(slurm_dir, f"lines.{number}.txt")
    write_text(list_file, "".join(f"{n}\n" for n in pending))
    script = os.path.join(out, "slurm.sh")
    q = shlex.quote
    write_text(script, SLURM_SCRIPT.format(output_dir=q(out.replace("%", "%%")), out=q(out),
                                           runner=q(os.path.join(out, RUNNER)),
                                           program=q(program), per_job=per_job,
                                           lines=q(list_file)))
    record_run(out, argv, "slurm", variants=len(pending), tasks=tasks, per_task=per_job)
    print(f"{len(pending)} variants in {tasks} array tasks of {per_job}", file=sys.stderr)
    array = f"1-{tasks}" + (f"%{throttle}" if throttle else "")
    status = subprocess.call(["sbatch", f"--array={array}"] + passed + [script],
                             stdin=subprocess.DEVNULL)
    if "--wait" in passed or "-W" in passed:
        log_done(out, rows, pending)
        if report_round(out, rows, pending):
            return 1
    return status
