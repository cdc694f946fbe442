"""The command line of tools/sweep (``python3 -m quorvel.sweep``): make, run,
slurm, collect and summary, each with its --help."""

import argparse
import signal
import sys

from quorvel.sweep.common import SweepError

VERBS = ("make", "run", "slurm", "collect", "summary")

USAGE = {
    "make": "tools/sweep make TEMPLATE OUT [--model NAME] [--tmax H] [DESIGN...] KEY=VALUES...",
    "run": "tools/sweep run OUT [-j N] [--sshlogin HOSTS] [--engine local|parallel] "
           "[--per-job K|auto]",
    "slurm": "tools/sweep slurm OUT [--throttle N] [--tasks M] [--per-job K|auto] "
             "[sbatch options...]",
    "collect": "tools/sweep collect OUT [--format hdf5|tsv]",
    "summary": "tools/sweep summary OUT [--codes C1,C2,...] [--days N] [--no-rhythm]",
}

DESCRIPTION = {
    "make": """\
Copies the working directory TEMPLATE once per variant into OUT/0001,
OUT/0002, ... and applies the variant's values. KEY is
  P1..P50      a parameter, by its position in Params.txt
  y1..y12      an initial state, by its position in States.txt
  tmax         the end time of the run
  solver, relt, abst, maxStep, refine, NMax, envFile
               a line of Settings.txt
  FILE         a whole input file replaced (Settings.txt, Params.txt,
               States.txt, LD.txt, Temp.txt, Vern.txt, Time.txt,
               Data.txt, NAME.ops, NAME.pmpt, NAME.stpt)
and VALUES is a grid START:STOP:STEP (STOP included when the steps
meet it), a list A,B,C, or for FILE a list of paths and glob patterns
(one variant per file). Each word is a factor; several factors give
the Cartesian product (the first varies slowest). The designs:
  +KEY=VALUES  stepped together with the factor before it (zipped;
               the same number of values)
  --table FILE a factor of the lines of a TSV file whose header
               names the keys (one variant per line)
  --random N, --lhs N [--seed S]
               a factor of N samples, uniform or Latin hypercube, over
               the ranges given as KEY=LOW..HIGH (seed 1 unless given)
  --repeat R   every variant R times (the innermost factor, "repeat")
The model name and tmax come from --model and --tmax or from a file
run.args in TEMPLATE holding the words "--model NAME --tmax H".
OUT/index.tsv lists every variant's directory, model name, tmax and
values; OUT/provenance.json and OUT/inputs.sha256 record what made
them. A sweep holds at most 1,000,000 variants (a grid, a table, a
sample or a count beyond it is refused before it is built). Any error
in the request is one line on standard error, and then nothing is
created.""",
    "run": """\
Runs every variant on all cores (-j N: N at once, at most 1024) and
records its exit status. The local engine makes the runs in-process with
the library (quorvel.run_in_dir), or starts the program named by
QUORVEL_99 when that is set. On a terminal it shows the runs done, their
rate and the time left; otherwise it prints one line of them at the end.
Run again, it goes on with the variants that have not finished, and says
so when all have (delete OUT/joblog to run all again). A failed run is
reported with its ReturnMsg.txt, and a variant that could not be run or
did not finish with its directory; neither stops the others, and run then
ends with status 1. With --sshlogin HOSTS (or --engine parallel) GNU
parallel starts the runs, in jobs of K variants (--per-job; auto: chosen
from the time of a first batch run here); every word of its jobs is
quoted, so paths may hold any character.
run and slurm hold OUT's lock (OUT/.lock) while they work: a second
run or submission refuses at once, naming the one that holds it. The
lock ends with the last process of the run, however it ends.""",
    "slurm": """\
Submits the variants that have not finished as one Slurm job array
of at most M tasks (--tasks; the site's array limit, 1000 at most,
unless given), each running K variants one after another (--per-job;
auto: as few as fit the tasks). --throttle N lets at most N tasks run
at once; other options (--wait, --partition, ...) go to sbatch
unchanged. Task output goes to OUT/slurm/ (OUT's path must not hold a
backslash or a line end, which Slurm cannot name).""",
    "collect": """\
Writes OUT/results.h5 (HDF5: a group per variant with its times,
outputs, values and exit status, the index table and the provenance)
or with --format tsv OUT/results.tsv (one line per time and output,
then status and message; one line for each variant without rows). A
variant whose files cannot be read (a garbled .exit, a result file
missing, cut short or not numbers) gets status -2 and the problem as
message, one line on standard error; the others are collected, and
collect ends with status 1. Its memory does not grow with the number
or the length of the runs. Before any variant has run it writes
nothing, says so and ends with status 1.""",
    "summary": """\
Writes OUT/summary.tsv: per variant its values, exit status,
ReturnMsg.txt, the row count, the last row of Data.txt, and then
period, phase, amplitude and entrained of every recorded code (or of
the codes of --codes) over the run's last N days (default 5), as
tools/rhythm gives them: columns codeC_period, codeC_phase, ...
--no-rhythm leaves them out. Before any variant has run it writes
nothing, says so and ends with status 1.""",
}

EPILOG = """\
Every variant keeps a copy of its inputs in OUT/NNNN/.inputs (the program
deletes most of its inputs as it reads them); a variant that is run again
starts from that copy. Its exit status is kept in OUT/NNNN/.exit.

The program (of make's provenance, GNU parallel's jobs and the Slurm tasks)
is $QUORVEL_99 when set, else quorvel_99 on PATH, else the build tree's
build/entry/quorvel_99."""


def _parser(verb):
    return argparse.ArgumentParser(
        prog=f"tools/sweep {verb}", usage=USAGE[verb], description=DESCRIPTION[verb],
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False)


def _top_parser():
    return argparse.ArgumentParser(
        prog="tools/sweep", usage="\n  ".join(["tools/sweep VERB ...", *USAGE.values()]),
        description="Many independent runs of quorvel_99: a parameter scan, a set of "
                    "schedules.\nThe verbs, in order: make, run (or slurm), collect, summary; "
                    "tools/sweep VERB --help\nsays more of each.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        allow_abbrev=False)


def _unknown(verb, extra):
    if extra:
        raise SweepError(f"{verb}: unknown option '{extra[0]}'")


def _make(words, argv):
    p = _parser("make")
    p.add_argument("template", metavar="TEMPLATE", help="a working directory ready for one run")
    p.add_argument("out", metavar="OUT", help="the sweep's new directory")
    p.add_argument("--model", metavar="NAME", help="the model name (its NAME.ops)")
    p.add_argument("--tmax", metavar="H", help="the end time of every run (h)")
    p.add_argument("words", nargs=argparse.REMAINDER, metavar="DESIGN... KEY=VALUES...",
                   help="the factors of the design (see above)")
    if words[:1] not in (["-h"], ["--help"]) and ("-h" in words[2:] or "--help" in words[2:]):
        p.print_help()
        return 0
    args = p.parse_args(words)
    from quorvel.sweep.make import make
    make(args.template, args.out, args.words, argv, model=args.model, tmax=args.tmax)
    return 0


def _run(words, argv):
    p = _parser("run")
    p.add_argument("out", metavar="OUT", help="the sweep")
    p.add_argument("-j", "--jobs", default="100%", metavar="N",
                   help="runs at once: a number, or P%% of the cores (default 100%%)")
    p.add_argument("-S", "--sshlogin", metavar="HOSTS",
                   help="GNU parallel's hosts, e.g. :,node1,4/node2")
    p.add_argument("--engine", metavar="local|parallel",
                   help="local (the default without --sshlogin) or GNU parallel")
    p.add_argument("--per-job", default="auto", metavar="K|auto",
                   help="variants per job of GNU parallel (default auto)")
    args, extra = p.parse_known_args(words)
    _unknown("run", extra)
    from quorvel.sweep.engines import run
    return run(args.out, argv, jobs=args.jobs, hosts=args.sshlogin, engine=args.engine,
               per_job=args.per_job)


def _slurm(words, argv):
    p = _parser("slurm")
    p.add_argument("out", metavar="OUT", help="the sweep")
    p.add_argument("--throttle", metavar="N", help="at most N tasks at once")
    p.add_argument("--tasks", metavar="M", help="at most M tasks in the array")
    p.add_argument("--per-job", default="auto", metavar="K|auto",
                   help="variants per task (default auto)")
    p.add_argument("sbatch", nargs=argparse.REMAINDER, metavar="sbatch options...",
                   help="passed to sbatch unchanged")
    args = p.parse_args(words)
    options = {"throttle": args.throttle, "tasks": args.tasks, "per_job": args.per_job}
    passed = []
    it = iter(args.sbatch)
    for word in it:
        if word in ("--throttle", "--tasks", "--per-job"):
            options[word[2:].replace("-", "_")] = next(it, None)
            if options[word[2:].replace("-", "_")] is None:
                # as a value that is not a number
                options[word[2:].replace("-", "_")] = ""
        else:
            passed.append(word)
    from quorvel.sweep.slurm import submit
    return submit(args.out, argv, throttle=options["throttle"], per_job=options["per_job"],
                  max_tasks=options["tasks"], passed=passed)


def _collect(words, argv):
    p = _parser("collect")
    p.add_argument("out", metavar="OUT", help="the sweep")
    p.add_argument("--format", default="hdf5", metavar="hdf5|tsv",
                   help="results.h5 (the default) or results.tsv")
    args, extra = p.parse_known_args(words)
    if extra:
        raise SweepError("collect: give --format hdf5 or --format tsv")
    from quorvel.sweep.collect import command
    return command(args.out, args.format)


def _summary(words, argv):
    p = _parser("summary")
    p.add_argument("out", metavar="OUT", help="the sweep")
    p.add_argument("--codes", metavar="C1,C2,...", help="the rhythm of these codes only")
    p.add_argument("--days", metavar="N", help="the rhythm over the last N days (default 5)")
    p.add_argument("--no-rhythm", action="store_true", help="no rhythm columns")
    args, extra = p.parse_known_args(words)
    _unknown("summary", extra)
    from quorvel.sweep.summary import command, parse_codes, parse_days
    codes = None if args.codes is None else parse_codes(args.codes)
    days = None if args.days is None else parse_days(args.days)
    return command(args.out, codes=codes, days=days, rhythm=not args.no_rhythm)


def main(argv=None):
    """tools/sweep VERB ...: the exit status (0 done, 1 a run or a variant
    failed, 2 a wrong request, 130 Ctrl-C, 143 stopped)."""
    argv = sys.argv[1:] if argv is None else list(argv)
    # A stopped make removes its half-built directory, as on any other error.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    commands = {"make": _make, "run": _run, "slurm": _slurm, "collect": _collect,
                "summary": _summary}
    if not argv or argv[0] in ("-h", "--help"):
        top = _top_parser()
        if not argv:
            top.print_usage(sys.stderr)
            print("tools/sweep: give a verb: make, run, slurm, collect or summary",
                  file=sys.stderr)
            return 2
        top.print_help()
        return 0
    command = commands.get(argv[0])
    if command is None:
        print(f"sweep: unknown verb '{argv[0]}' (make, run, slurm, collect, summary)",
              file=sys.stderr)
        return 2
    try:
        return command(argv[1:], argv) or 0
    except SweepError as e:
        print(f"sweep: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"sweep: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
