#!/usr/bin/python3
"""Peak memory and time of tools/sweep collect, to show that its memory does not
grow with the number or the length of the runs: sweeps of the example of N
variants at tmax 240 (default 400 and 4 x 400) and of 20 variants at tmax
48000 (each Data.txt some 30 MB), each collected to HDF5 and to TSV. Per case
the seconds and the peak of the summed proportional set size (PSS) of the
whole process tree (collect and its pool), sampled every 10 ms; with --cores
K, collect runs on K cores (its pool has one worker per core).

    bench/collect_memory.py [N] [--cores K]

The program is $QUORVEL_99, else build/entry/quorvel_99. Not built; run it by
hand after building the program (about a minute on 15 cores).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

kRepo = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
kSweep = os.path.join(kRepo, "tools", "sweep")


def tree(root):
    """The process root and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def pss(pid):
    """The proportional set size of a process in KiB (0 once it has ended)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measured(command, cores):
    """Seconds and peak PSS (MiB) of a command's process tree."""
    start = time.monotonic()
    pin = {"preexec_fn": lambda: os.sched_setaffinity(0, range(cores))} if cores else {}
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                               **pin)
    peak = 0
    while process.poll() is None:
        peak = max(peak, sum(pss(p) for p in tree(process.pid)))
        time.sleep(0.01)
    if process.returncode != 0:
        raise SystemExit(f"{' '.join(command)} exited with status {process.returncode}")
    return time.monotonic() - start, peak / 1024


def made(scratch, name, tmax, grid):
    out = os.path.join(scratch, name)
    subprocess.run([kSweep, "make", os.path.join(kRepo, "examples", "lightdark"), out,
                    "--model", "clock", "--tmax", str(tmax), grid],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([kSweep, "run", out], check=True, stderr=subprocess.DEVNULL)
    return out


def main(argv):
    count, cores = 400, None
    args = iter(argv[1:])
    for word in args:
        if word == "--cores":
            cores = int(next(args))
        else:
            count = int(word)
    os.environ.setdefault("QUORVEL_99", os.path.join(kRepo, "build", "entry", "quorvel_99"))
    scratch = tempfile.mkdtemp(prefix="quorvel_99-collect-bench.")
    try:
        cases = [(f"{n} variants at tmax 240", made(scratch, f"n{n}", 240,
                                                    f"P1=0.5:{0.5 + (n - 1) * 0.001:.3f}:0.001"))
                 for n in (count, 4 * count)]
        cases.append(("20 variants at tmax 48000",
                      made(scratch, "long", 48000, "P1=0.9:1.09:0.01")))
        used = cores or len(os.sched_getaffinity(0))
        print(f"tools/sweep collect on {used} cores; peak PSS of collect and its pool")
        print(f"{'case':28} {'HDF5 s':>8} {'HDF5 MiB':>9} {'TSV s':>8} {'TSV MiB':>9} "
              f"{'text MiB':>9}")
        for title, out in cases:
            text = sum(os.path.getsize(os.path.join(out, d, "Data.txt"))
                       for d in os.listdir(out) if d.isdigit()) / (1 << 20)
            h5 = measured([kSweep, "collect", out], cores)
            tsv = measured([kSweep, "collect", out, "--format", "tsv"], cores)
            print(f"{title:28} {h5[0]:8.2f} {h5[1]:9.1f} {tsv[0]:8.2f} {tsv[1]:9.1f} "
                  f"{text:9.1f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
