"""The range of entrainment: the periods T of a light schedule that the clock
follows 1:1 with a stable cycle, at each light level.

    ranges = quorvel.entrainment(inputs, [0.05, 0.1, 0.3])
    ranges[0].T_low, ranges[0].T_high, ranges[0].low_kind

The command ``python3 -m quorvel.entrainment_tool TEMPLATE OUT --light L1,L2,...
[--T LO..HI] [--photoperiod F]`` (tools/entrainment) writes OUT/range.tsv and
OUT/range.png.
"""

import collections
import os

from quorvel import _core
from quorvel._text import write_replacing

Range = collections.namedtuple(
    "Range", ["light", "T_low", "T_high", "low_kind", "high_kind", "start_period", "T", "phase"])
Range.__doc__ = """The range at one light level: [T_low, T_high] (h) with the kind of each
end (fold, period-doubling, torus, branch-point, or end:REASON when the
continuation stopped first), the free-running period it started from, and
along the range T and the phase of entrainment (h from lights-on to y1's
peak)."""


def entrainment(inputs, lights, photoperiod=None, t_range=(12, 40), *, rel_tol=1e-6,
                abs_tol=1e-9, n_max=2000):
    """The range of entrainment at each light level of lights.

    The schedule is light for the fraction photoperiod of each period (when
    given), else LD.txt's pattern over its first period with its light phase
    at each level, else light for half of each period. The continuation
    starts from the stable entrained cycle at the free-running period (found
    in darkness from the inputs' states) and follows T both ways within
    t_range to where stability ends. Raises quorvel.RunError.
    """
    lo, hi = (float(v) for v in t_range)
    raw = _core.entrainment(inputs, [float(v) for v in lights],
                            None if photoperiod is None else float(photoperiod), lo, hi,
                            float(rel_tol), float(abs_tol), float(n_max))
    return [Range(r["light"], r["T_low"], r["T_high"], r["low_kind"], r["high_kind"],
                  r["start_period"], r["T"], r["phase"]) for r in raw]


def write_table(ranges, out):
    """OUT/range.tsv: light, T_low, T_high, low_kind, high_kind."""
    os.makedirs(out, exist_ok=True)
    lines = ["light\tT_low\tT_high\tlow_kind\thigh_kind"]
    lines += [f"{r.light:.9g}\t{r.T_low:.9g}\t{r.T_high:.9g}\t{r.low_kind}\t{r.high_kind}"
              for r in ranges]
    write_replacing(os.path.join(out, "range.tsv"), "\n".join(lines) + "\n")


def plot(ranges, path):
    """The range against the light level, the phase of entrainment as colour."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5))
    lights = [r.light for r in ranges]
    ax.plot(lights, [r.T_low for r in ranges], "k-", lw=1)
    ax.plot(lights, [r.T_high for r in ranges], "k-", lw=1)
    points = None
    for r in ranges:
        if len(r.T):
            points = ax.scatter([r.light] * len(r.T), r.T, c=r.phase, cmap="twilight", s=18,
                                vmin=0, vmax=max(r.T_high for r in ranges))
        for value, kind in ((r.T_low, r.low_kind), (r.T_high, r.high_kind)):
            ax.annotate(kind, (r.light, value), textcoords="offset points", xytext=(4, 0),
                        fontsize=7)
    if points is not None:
        fig.colorbar(points, ax=ax, label="phase of entrainment: y1's peak after lights-on (h)")
    ax.axhline(ranges[0].start_period, color="0.6", lw=0.8, ls=":")
    ax.set_xlabel("light level")
    ax.set_ylabel("period T of the schedule (h)")
    ax.set_title("range of entrainment (stable 1:1 cycles)", fontsize=10)
    fig.tight_layout()
    tmp = f"{path}.tmp{os.getpid()}.png"
    fig.savefig(tmp, dpi=110)
    plt.close(fig)
    os.replace(tmp, path)
