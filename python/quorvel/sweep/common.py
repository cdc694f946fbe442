"""What the steps of a sweep share: its error type, the names of its files,
the index, the provenance record and the program that runs the variants."""

import json
import os
import re
import shutil
import time

from quorvel import PARAMETER_COUNT, STATE_COUNT
from quorvel.errors import RunError

MAX_VARIANTS = 1_000_000
KEPT_INPUTS = ".inputs"
EXIT_FILE = ".exit"
ARGS_FILE = "run.args"
RUNNER = "job.py"
STOP_FILE = ".stop"
LOCK_FILE = ".lock"
JOBLOG = "joblog"

__all__ = ["SweepError", "MAX_VARIANTS", "PARAMETER_COUNT", "STATE_COUNT"]


class SweepError(RunError):
    """A request of a sweep that cannot be carried out; its text is the one
    line the user sees (after ``sweep: ``)."""


def read_text(path):
    with open(path, encoding="latin-1", newline="") as f:
        return f.read()


def write_text(path, text):
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write(text)


def one_line(text):
    """Text with its tabs and line ends made single spaces."""
    return re.sub(r"[\t\r\n]+", " ", text)


def output_codes(path):
    """The output codes of a model's .ops file, the names of Data.txt's columns."""
    if not os.path.isfile(path):
        return []
    return [w for w in read_text(path).split() if re.fullmatch(r"[+-]?\d+", w)]


def tool_name():
    """The command that names this tool: tools/sweep of a checkout (its
    path is in QV_SWEEP when started from there), else the module."""
    return os.environ.get("QV_SWEEP") or "python3 -m quorvel.sweep"


# ---------------------------------------------------------------- the index

def read_index(out):
    """The header and every row of OUT/index.tsv."""
    index = os.path.join(out, "index.tsv")
    if not os.path.isfile(index):
        raise SweepError(f"{out}: no index.tsv; make the sweep first")
    lines = read_text(index).split("\n")
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:] if line]


def index_header(out):
    """The header of OUT/index.tsv: the names of its columns."""
    index = os.path.join(out, "index.tsv")
    if not os.path.isfile(index):
        raise SweepError(f"{out}: no index.tsv; make the sweep first")
    with open(index, encoding="latin-1", newline="") as f:
        line = f.readline()
    return (line[:-1] if line.endswith("\n") else line).split("\t")


def index_lines(out):
    """The rows of OUT/index.tsv after its header, one at a time: read_index's
    rows without holding them."""
    with open(os.path.join(out, "index.tsv"), encoding="latin-1", newline="") as f:
        next(f, None)
        for line in f:
            line = line[:-1] if line.endswith("\n") else line
            if line:
                yield line.split("\t")


# ---------------------------------------------------------------- the program

def find_program():
    """The program a sweep starts: $QUORVEL_99, else quorvel_99 on PATH, else
    the build tree's build/entry/quorvel_99 (of the checkout of tools/sweep,
    or of the build tree holding this package)."""
    program = os.environ.get("QUORVEL_99") or shutil.which("quorvel_99")
    if not program:
        tool = os.environ.get("QV_SWEEP")
        if tool:
            program = os.path.join(os.path.dirname(os.path.abspath(tool)), "..", "build",
                                   "entry", "quorvel_99")
        else:
            # the package in a build tree: build/python/quorvel/sweep
            here = os.path.dirname(os.path.abspath(__file__))
            program = os.path.join(here, "..", "..", "..", "entry", "quorvel_99")
    program = os.path.abspath(program)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise SweepError(f"{program}: no quorvel_99 program there (build it, or set QUORVEL_99)")
    return program


def sha256(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


def program_version(program):
    import subprocess
    try:
        done = subprocess.run([program, "--version"], capture_output=True, text=True,
                              timeout=30, stdin=subprocess.DEVNULL)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def file_record(path, version, before):
    """program, version, program_sha256 and program_stat of the file that runs
    the variants. A record in before of the same file (path, size, time) is
    taken as it is; version() is asked only for a new one."""
    st = os.stat(path)
    stamp = [st.st_size, st.st_mtime_ns]
    for record in before:
        if record.get("program") == path and record.get("program_stat") == stamp:
            return {k: record[k] for k in ("program", "version", "program_sha256",
                                           "program_stat")}
    with open(path, "rb") as f:
        digest = sha256(f.read())
    return {"program": path, "version": version(), "program_sha256": digest,
            "program_stat": stamp}


def program_record(before=()):
    """The program a sweep starts and its version; None where there is none yet."""
    try:
        program = find_program()
    except SweepError:
        return {"program": None, "version": None}
    return file_record(program, lambda: program_version(program), before)


# ---------------------------------------------------------------- provenance

def stamp():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def command(argv):
    """The command line of this tool as a record: argv holds the words after
    the tool's name."""
    tool = os.environ.get("QV_SWEEP")
    words = [os.path.abspath(tool)] if tool else ["python3", "-m", "quorvel.sweep"]
    return {"command": words + list(argv), "cwd": os.getcwd(),
            "host": os.uname().nodename, "time": stamp()}


def read_provenance(out):
    path = os.path.join(out, "provenance.json")
    if not os.path.isfile(path):
        return {}
    with open(path) as f:
        return json.load(f)


def write_provenance(out, provenance):
    path = os.path.join(out, "provenance.json")
    with open(path + ".tmp", "w") as f:
        json.dump(provenance, f, indent=1)
        f.write("\n")
    os.replace(path + ".tmp", path)


def record_run(out, argv, engine, record=None, **more):
    """Each run or submission: its command, the program (record(before), by
    default program_record) and its version."""
    provenance = read_provenance(out)
    runs = provenance.setdefault("runs", [])
    record = record or program_record
    runs.append({**command(argv), "engine": engine, **record(runs[-1:] + [provenance]),
                 **more})
    write_provenance(out, provenance)
