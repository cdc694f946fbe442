"""The Python package against the program, measured interleaved:

1. quorvel.simulate of the example (inputs in memory, 240 h) against the whole
   process on the same inputs (started with posix_spawn from here, in a
   working directory whose inputs were copied before the clock starts);
   goal: at most 0.5.
2. The Python call's own overhead: quorvel.simulate against the same run
   called from C++ on inputs converted once (the extension's timing helper),
   in interleaved rounds of 20 calls; goal: at most 5 % of the run.
3. simulate_many of 1,000 different runs of tmax 24 and of tmax 240 on all
   cores against cores x the single-thread rate of the same runs; goal: at
   least 90 %.
4. The peak memory of a 240,000 h simulate (in a fresh interpreter, as its
   first run and after a short one) against the result arrays it returns;
   goal: at most the arrays plus 20 MB.

Run from the checkout after building (PYTHONPATH names the build tree):

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--rounds N]
"""

import argparse
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import quorvel

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLE = ROOT / "examples" / "lightdark"


def median(values):
    return statistics.median(values)


def run_process(program, args, workdir):
    """The program as a process in workdir: wall seconds (exit status 0 required)."""
    here = os.getcwd()
    os.chdir(workdir)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(program, [program, *args], os.environ)
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.chdir(here)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} {' '.join(args)} failed in {workdir}")
    return elapsed


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def bench_single(program, scratch, rounds, calls=20):
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    processes, simulations = [], []
    for k in range(rounds):
        d = scratch / f"process{k}"
        shutil.copytree(EXAMPLE, d)
        processes.append(run_process(program, ["clock", "240"], d))
        shutil.rmtree(d)
        start = time.perf_counter()
        quorvel.simulate(inputs, 240)
        simulations.append(time.perf_counter() - start)
    process, call = median(processes), median(simulations)
    print(f"1. the example, 240 h (median of {rounds} rounds, interleaved):")
    print(f"   whole process {process * 1e3:.3f} ms; quorvel.simulate {call * 1e3:.3f} ms: "
          f"{call / process:.2f} of the process (goal <= 0.5)")
    # The call's overhead: rounds of `calls` calls from Python against as many
    # from C++ on inputs converted once, interleaved.
    python, cpp = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(calls):
            quorvel.simulate(inputs, 240)
        python.append((time.perf_counter() - start) / calls)
        cpp.append(quorvel._core._time_simulate(inputs, 240.0, "clock", calls))
    inner, outer = median(cpp), median(python)
    overhead = outer - inner
    print(f"2. the same run called from C++ {inner * 1e3:.3f} ms, from Python {outer * 1e3:.3f} ms "
          f"({calls} calls a round): the Python call's own overhead {overhead * 1e6:.1f} us = "
          f"{100 * overhead / outer:.1f} % of the run (goal <= 5 %)")


def bench_many(runs, rounds, threads):
    base = quorvel.Inputs.from_dir(EXAMPLE)
    n = threads or cores()
    print(f"3. simulate_many of {runs} runs (P1 scanned), {n} threads (median of {rounds} rounds):")
    for tmax in (24, 240):
        items = []
        for k in range(runs):
            params = base.params.copy()
            params[0] = 0.75 + 0.95 * k / runs
            items.append((base.copy(params=params), tmax))
        singles, alls, calls, frees = [], [], [], []
        for _ in range(rounds):
            start = time.perf_counter()
            quorvel.simulate_many(items, threads=1)
            singles.append(time.perf_counter() - start)
            start = time.perf_counter()
            done = quorvel.simulate_many(items, threads=n)
            returned = time.perf_counter()
            del done
            alls.append(time.perf_counter() - start)
            calls.append(returned - start)
            frees.append(time.perf_counter() - returned)
        single, everywhere = median(singles), median(alls)
        rate1, rate = runs / single, runs / everywhere
        print(f"   tmax {tmax}: one thread {rate1:.0f} runs/s, {n} threads {rate:.0f} runs/s: "
              f"{100 * rate / (n * rate1):.0f} % of {n} x the single-thread rate (goal >= 90 %)")
        # The results made on many threads are freed on this one, each
        # array back to the arena of the thread that made it.
        call, free = median(calls), median(frees)
        print(f"   tmax {tmax}: of that, the call {1e3 * call:.1f} ms ({100 * single / (n * call):.0f} % of "
              f"{n} x the single-thread rate) and freeing its results {1e3 * free:.1f} ms")


# The peak is VmHWM of /proc/self/status, reset by clear_refs after the
# interpreter, the package and a short run are in memory (getrusage's peak
# would keep the parent's high-water mark through exec).
MEMORY_CHILD = """
import sys
import quorvel

def kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])

inputs = quorvel.Inputs.from_dir(sys.argv[1])
if sys.argv[3] == "after":
    quorvel.simulate(inputs, 24)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = kib("VmRSS")
result = quorvel.simulate(inputs, float(sys.argv[2]))
peak = kib("VmHWM")
arrays = sum(a.nbytes for a in (result.time, result.data, result.light) if a is not None)
print(len(result.time), arrays, (peak - before) * 1024)
"""


def bench_memory(tmax):
    mb = 1e6
    for when, what in (("first", "as the process's first run"), ("after", "after a 24 h run")):
        done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(EXAMPLE), str(tmax), when],
                              capture_output=True, text=True, check=True)
        rows, arrays, grown = (int(v) for v in done.stdout.split())
        print(f"4. simulate of {tmax:g} h {what}: {rows} rows, result arrays {arrays / mb:.1f} MB; "
              f"peak memory grew {grown / mb:.1f} MB = arrays + {(grown - arrays) / mb:.1f} MB "
              "(goal <= arrays + 20 MB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=str(ROOT / "build" / "entry" / "quorvel_99"),
                        help="the program to compare with (default: build/entry/quorvel_99)")
    parser.add_argument("--rounds", type=int, default=41, help="rounds of the single-run timings")
    parser.add_argument("--many-rounds", type=int, default=5, help="rounds of the simulate_many timings")
    parser.add_argument("--runs", type=int, default=1000, help="runs of each simulate_many")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads of simulate_many (default: every usable core)")
    parser.add_argument("--memory-tmax", type=float, default=240000, help="hours of the memory run")
    args = parser.parse_args()
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores ({cores()} usable), "
          f"Python {platform.python_version()}, quorvel from {pathlib.Path(quorvel.__file__).parent}")
    print(f"load average at the start: {os.getloadavg()[0]:.2f} (other work on the machine lowers 3.)")
    with tempfile.TemporaryDirectory(prefix="qv-bench-python-") as scratch:
        bench_single(args.program, pathlib.Path(scratch), args.rounds)
    bench_many(args.runs, args.many_rounds, args.threads)
    bench_memory(args.memory_tmax)
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
