"""The command tools/entrainment: the range of entrainment of a template's
clock at each light level, written as OUT/range.tsv and OUT/range.png."""

import argparse
import os
import sys

from quorvel.errors import RunError
from quorvel.inputs import Inputs
from quorvel.ranges import entrainment, plot, write_table


def _t_range(text):
    lo, sep, hi = text.partition("..")
    try:
        if not sep:
            raise ValueError
        return float(lo), float(hi)
    except ValueError:
        raise argparse.ArgumentTypeError(f"--T must be LO..HI (hours), not {text!r}") from None


def _lights(text):
    try:
        return [float(v) for v in text.split(",") if v.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"--light must be numbers separated by commas, not {text!r}") from None


def main(argv=None):
    """tools/entrainment TEMPLATE OUT --light L1,L2,... [--T LO..HI] [--photoperiod F]"""
    p = argparse.ArgumentParser(
        prog="tools/entrainment",
        usage="tools/entrainment TEMPLATE OUT --light L1,L2,... [--T LO..HI] [--photoperiod F]\n"
              "                         [--model NAME]",
        description="The range of entrainment at each light level: OUT/range.tsv and "
                    "OUT/range.png.")
    p.add_argument("template", metavar="TEMPLATE",
                   help="a working directory (its inputs are read, nothing deleted)")
    p.add_argument("out", metavar="OUT", help="the directory for the results (made if missing)")
    p.add_argument("--light", required=True, type=_lights, metavar="L1,L2,...",
                   help="light levels, e.g. 0.05,0.1,0.3")
    p.add_argument("--T", dest="t_range", type=_t_range, default=(12.0, 40.0), metavar="LO..HI",
                   help="the periods searched, LO..HI hours (default 12..40)")
    p.add_argument("--photoperiod", type=float, default=None, metavar="F",
                   help="light for this fraction of each period (default: the template's "
                        "pattern, or 0.5)")
    p.add_argument("--model", default="clock", metavar="NAME",
                   help="the model name of the template's files")
    args = p.parse_args(argv)
    try:
        inputs = Inputs.from_dir(args.template, args.model)
        ranges = entrainment(inputs, args.light, args.photoperiod, args.t_range)
    except RunError as e:
        print(f"tools/entrainment: {e}", file=sys.stderr)
        return 1
    write_table(ranges, args.out)
    plot(ranges, os.path.join(args.out, "range.png"))
    for r in ranges:
        print(f"light {r.light:g}: T from {r.T_low:.4f} h ({r.low_kind}) to {r.T_high:.4f} h "
              f"({r.high_kind})")
    print(f"results in {args.out}: range.tsv, range.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
