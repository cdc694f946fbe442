#!/usr/bin/python3
"""Time of tools/sweep summary (with its rhythm columns) on a sweep of the
example of N variants at tmax 240 (default 1000), against another tools/sweep
(OLD_SWEEP, e.g. that of an older checkout), in interleaved rounds; with
--cores K both run on K cores. Prints each one's median seconds and whether
the two summary.tsv are byte for byte the same.

    OLD_SWEEP=/path/to/old/tools/sweep bench/summary_time.py [N] [--rounds R] [--cores K]

The program is $QUORVEL_99, else build/entry/quorvel_99. Not built; run it by
hand after building (some 30 s for the defaults on 15 cores).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SWEEP = os.path.join(REPO, "tools", "sweep")


def timed(command, cores):
    pin = {"preexec_fn": lambda: os.sched_setaffinity(0, range(cores))} if cores else {}
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   **pin)
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("variants", nargs="?", type=int, default=1000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cores", type=int, default=None)
    args = p.parse_args()
    old = os.environ.get("OLD_SWEEP")
    os.environ.setdefault("QUORVEL_99", os.path.join(REPO, "build", "entry", "quorvel_99"))
    scratch = tempfile.mkdtemp(prefix="quorvel_99-summary-bench.")
    try:
        out = os.path.join(scratch, "scan")
        step = 1 / args.variants
        subprocess.run([SWEEP, "make", os.path.join(REPO, "examples", "lightdark"), out,
                        "--model", "clock", "--tmax", "240",
                        f"P1=0.5:{0.5 + (args.variants - 0.5) * step:.6f}:{step:.6g}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([SWEEP, "run", out], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        tools = {"tools/sweep": SWEEP, **({"OLD_SWEEP": old} if old else {})}
        times = {name: [] for name in tools}
        written = {}
        for _ in range(args.rounds):
            for name, tool in tools.items():
                times[name].append(timed([tool, "summary", out], args.cores))
                with open(os.path.join(out, "summary.tsv"), "rb") as f:
                    written[name] = f.read()
        cores = args.cores or len(os.sched_getaffinity(0))
        for name, seconds in times.items():
            print(f"{name}: {args.variants} variants on {cores} cores, median "
                  f"{statistics.median(seconds):.2f} s of {args.rounds} "
                  f"({', '.join(f'{s:.2f}' for s in seconds)})")
        if old:
            same = written["tools/sweep"] == written["OLD_SWEEP"]
            print(f"summary.tsv {'byte for byte the same' if same else 'DIFFERS'}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
