"""The command tools/branch: the branch of a template's cycle in one parameter,
written as OUT/branch.tsv, OUT/events.tsv and OUT/branch.png."""

import argparse
import os
import sys

from quorvel.branches import branch, plot, write_tables
from quorvel.errors import RunError
from quorvel.inputs import Inputs
from quorvel.plot import parse_codes


MAX_POINTS = 100_000


def _max_points(text):
    """--max-points: a count from 0 to MAX_POINTS."""
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if not 0 <= n <= MAX_POINTS:
        raise argparse.ArgumentTypeError(f"{text}: give 0 to {MAX_POINTS:,} points")
    return n


def main(argv=None):
    """tools/branch TEMPLATE OUT --param KEY --to VALUE [--free] ..."""
    p = argparse.ArgumentParser(
        prog="tools/branch",
        usage="tools/branch TEMPLATE OUT --param KEY --to VALUE [--free] [--from VALUE]\n"
              "                    [--max-points N] [--ds-max X] [--rel-tol X] [--codes C1,C2,...]\n"
              "                    [--model NAME]",
        description="The branch of the template's cycle in one parameter, by continuation: "
                    "OUT/branch.tsv, OUT/events.tsv and OUT/branch.png.")
    p.add_argument("template", metavar="TEMPLATE",
                   help="a working directory (its inputs are read, nothing deleted)")
    p.add_argument("out", metavar="OUT", help="the directory for the results (made if missing)")
    p.add_argument("--param", required=True, metavar="KEY", help="P1..P50, light or T")
    p.add_argument("--to", required=True, type=float, metavar="VALUE",
                   help="the parameter's bound ahead")
    p.add_argument("--free", action="store_true",
                   help="the free-running cycle (constant light), not the entrained one")
    p.add_argument("--from", dest="start_bound", type=float, default=None, metavar="VALUE",
                   help="the bound behind the start")
    p.add_argument("--max-points", type=_max_points, default=200, metavar="N",
                   help="the most points of the branch (200; at most 100,000)")
    p.add_argument("--ds-max", type=float, default=0.1, metavar="X",
                   help="largest step (relative arclength; 0.1)")
    p.add_argument("--rel-tol", type=float, default=1e-6, metavar="X",
                   help="the collocation's residual tolerance (1e-6)")
    p.add_argument("--codes", type=parse_codes, default=None, metavar="C1,C2,...",
                   help="output codes whose amplitude and phase are columns too (default: the "
                        "template's .ops; a state's code is its yK columns)")
    p.add_argument("--model", default="clock", metavar="NAME",
                   help="the model name of the template's files")
    args = p.parse_args(argv)
    try:
        inputs = Inputs.from_dir(args.template, args.model)
        b = branch(inputs, args.param, args.to, args.free, start_bound=args.start_bound,
                   max_points=args.max_points, ds_max=args.ds_max, rel_tol=args.rel_tol,
                   abs_tol=args.rel_tol * 1e-3, codes=args.codes)
    except RunError as e:
        print(f"tools/branch: {e}", file=sys.stderr)
        return 1
    write_tables(b, args.out)
    plot(b, os.path.join(args.out, "branch.png"))
    print(f"{len(b)} points, end: {b.end_message}")
    for e in b.events:
        if e.kind != "end":
            print(f"  {e.kind} at {b.param} = {e.value:.9g} (period {e.period:.9g} h)")
    print(f"results in {args.out}: branch.tsv, events.tsv, branch.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
