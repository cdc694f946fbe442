"""Branches of the model's cycles in one parameter, by continuation.

    branch = quorvel.branch(inputs, "T", 30)          # entrained, in T
    branch = quorvel.branch(dark, "P1", 2, free=True)  # free-running, in P1
    branch = quorvel.branch(inputs, "T", 30, codes=[22])  # and removal_y8's columns
    branch.table       # numpy structured array, one row per point
    branch.events      # [Event(kind, value, period, detail), ...]
    branch.orbit(k)    # (times, states) of the cycle at row k

The command ``python3 -m quorvel.branch_tool TEMPLATE OUT --param KEY --to VALUE
[--free]`` (tools/branch) writes OUT/branch.tsv, OUT/events.tsv and
OUT/branch.png.
"""

import collections
import os

import numpy as np

from quorvel import _core
from quorvel._text import write_replacing

STATES = [f"y{j}" for j in range(1, 13)]

Event = collections.namedtuple("Event", ["kind", "value", "period", "detail"])
Event.__doc__ = """An event of a branch: kind (fold, period-doubling, torus, branch-point,
hopf, end), the parameter's value and the period there, and a detail (for
the end: its reason, one word, a colon and a sentence)."""


class Branch:
    """A branch of cycles: the table of its points, its events and its orbits.

    table's columns: the parameter (named as asked, e.g. "T"), period (h),
    yK_amplitude (half of the state's peak-to-trough range over the cycle),
    then NAME_amplitude for each output code followed (codes; NAME its
    short name, quorvel.rhythm.code_name: removal_y8 for code 22), yK_phase
    (h from the period's start, lights-on, to the state's peak; for a
    free-running cycle from the cycle's first time), then NAME_phase,
    largest_multiplier (modulus of the largest nontrivial Floquet
    multiplier) and stable.
    """

    def __init__(self, raw):
        # Imported here, not with the package: quorvel.rhythm is also a
        # command (python3 -m quorvel.rhythm), which must not find itself
        # imported before it runs.
        from quorvel.rhythm import code_name

        self.param = raw["param"]
        self.codes = list(raw["codes"])
        self.end = raw["end"]
        self.end_message = raw["end_message"]
        self.events = [Event(*e) for e in raw["events"]]
        self._orbits = raw["orbits"]
        self._multipliers = raw["multipliers"]
        n = len(raw["value"])
        names = [code_name(c) for c in self.codes]
        dtype = ([(self.param, "f8"), ("period", "f8")]
                 + [(f"{s}_amplitude", "f8") for s in STATES + names]
                 + [(f"{s}_phase", "f8") for s in STATES + names]
                 + [("largest_multiplier", "f8"), ("stable", "?")])
        table = np.zeros(n, dtype=dtype)
        table[self.param] = raw["value"]
        table["period"] = raw["period"]
        for j, s in enumerate(STATES):
            table[f"{s}_amplitude"] = raw["range"][:, j] / 2
            table[f"{s}_phase"] = raw["peak_phase"][:, j]
        for j, s in enumerate(names):
            table[f"{s}_amplitude"] = raw["code_range"][:, j] / 2
            table[f"{s}_phase"] = raw["code_peak_phase"][:, j]
        table["largest_multiplier"] = raw["largest_multiplier"]
        table["stable"] = raw["stable"]
        self.table = table

    def __len__(self):
        return len(self.table)

    def orbit(self, k):
        """(times, states) of the cycle at row k: one period, states n x 12."""
        return self._orbits[k]

    def multipliers(self, k):
        """The Floquet multipliers at row k, largest modulus first."""
        return self._multipliers[k]

    def __repr__(self):
        return (f"<quorvel.Branch {self.param}: {len(self)} points, "
                f"{len(self.events)} events, end {self.end}>")


def branch(inputs, param, stop, free=False, *, start_bound=None, max_points=200, ds=0.02,
           ds_max=0.1, rel_tol=1e-6, abs_tol=1e-9, n_max=2000, stop_when_unstable=False,
           codes=None):
    """The branch of the inputs' cycle in param ("P1".."P50", "light", "T") to stop.

    free: the free-running cycle (constant light; the period found) instead
    of the entrained one (the schedule is LD.txt's pattern over its first
    period). The seed is inputs.seed_time and seed_data when set, else the
    last period of a settling run of the inputs. start_bound: the bound
    behind the start. codes: the output codes whose amplitude and phase the
    table gives besides the states' (default: inputs.codes, the .ops), each
    computed on the orbit as a run computes its column. Raises
    quorvel.RunError naming the setting at fault.
    """
    if not 0 <= int(max_points) <= 2**31 - 1:
        raise ValueError(f"max_points={max_points}: give a count from 0 to {2**31 - 1}")
    raw = _core.branch(inputs, str(param), float(stop), bool(free),
                       None if start_bound is None else float(start_bound), int(max_points),
                       float(ds), float(ds_max), float(rel_tol), float(abs_tol), float(n_max),
                       bool(stop_when_unstable),
                       None if codes is None else [int(c) for c in codes])
    return Branch(raw)


def _cell(value):
    if isinstance(value, (bool, np.bool_)):
        return "yes" if value else "no"
    return f"{value:.9g}"


def write_tables(b, out):
    """OUT/branch.tsv (a header line naming the columns) and OUT/events.tsv."""
    os.makedirs(out, exist_ok=True)
    names = b.table.dtype.names
    lines = ["\t".join(names)]
    lines += ["\t".join(_cell(row[name]) for name in names) for row in b.table]
    write_replacing(os.path.join(out, "branch.tsv"), "\n".join(lines) + "\n")
    lines = ["\t".join([b.param, "kind", "period", "reason", "detail"])]
    for e in b.events:
        reason, _, sentence = e.detail.partition(": ") if e.kind == "end" else ("", "", e.detail)
        lines.append("\t".join([_cell(e.value), e.kind, _cell(e.period), reason, sentence]))
    write_replacing(os.path.join(out, "events.tsv"), "\n".join(lines) + "\n")


def plot(b, path):
    """The period against the parameter (and below it y1's peak phase): stable
    solid, unstable dashed, events marked and named."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (ax, lower) = plt.subplots(2, 1, figsize=(7, 6), sharex=True,
                                    gridspec_kw={"height_ratios": [3, 2]})
    x, stable = b.table[b.param], b.table["stable"]
    markers = {"fold": "o", "period-doubling": "s", "torus": "D", "branch-point": "^",
               "hopf": "*", "end": "x"}
    for axis, y in ((ax, b.table["period"]), (lower, b.table["y1_phase"])):
        start = 0
        for k in range(1, len(x) + 1):
            if k == len(x) or stable[k] != stable[start]:
                stop = min(k + 1, len(x))
                axis.plot(x[start:stop], y[start:stop], "k-" if stable[start] else "k--", lw=1.5)
                start = k
    for e in b.events:
        ax.plot(e.value, e.period, markers.get(e.kind, "o"), color="tab:red", ms=7)
        ax.annotate(e.kind, (e.value, e.period), textcoords="offset points", xytext=(5, 5),
                    fontsize=8, color="tab:red")
        lower.axvline(e.value, color="tab:red", lw=0.6, ls=":")
    ax.plot([], [], "k-", label="stable")
    ax.plot([], [], "k--", label="unstable")
    ax.legend(loc="best", fontsize=8)
    ax.set_ylabel("period (h)")
    lower.set_ylabel("y1 peak phase (h)")
    lower.set_xlabel(b.param)
    ax.set_title(f"branch in {b.param} ({len(b)} points, end: {b.end})", fontsize=10)
    fig.tight_layout()
    tmp = f"{path}.tmp{os.getpid()}.png"
    fig.savefig(tmp, dpi=110)
    plt.close(fig)
    os.replace(tmp, path)
