"""Rhythm readouts: period, phase, amplitude and entrainment of every recorded
column of a run, in memory (a quorvel.Result) or from a run directory's
files; the command tools/rhythm (``python3 -m quorvel.rhythm``). Shared by
quorvel.prc and tools/sweep summary.

    import quorvel, quorvel.rhythm
    inputs = quorvel.Inputs.from_dir("examples/lightdark")
    result = quorvel.simulate(inputs, 480)
    lines = quorvel.rhythm.analyse(result, inputs=inputs)   # one dict per column
    print(quorvel.rhythm.table(lines))

Extrema: the rows that are local maxima (minima) of a column and stand out
of it by a prominence of at least MIN_PROMINENCE of the column's range over
the window (peak_rows); of those between which the column does
not cross its time mean over the window only the highest (lowest) counts.
Each is refined to the maximum of the cubic through that row, its two
neighbours and the next row on the side where the parabola through the three
has its vertex (unequal spacing allowed); to the parabola's vertex where the
cubic has no maximum between the neighbours (at a kink). The cubic's error in
the peak time is of third order in the row spacing.

The solver spaces its rows unevenly (densely where the solution changes
fast), so every mean over the rows is a time mean: the trapezoid rule over
the rows, which stays exact on the piecewise-linear path through them where a
light-driven rate jumps between two close rows.

Lights-on is a rise of the (first) light value from its lowest level over
the run, lights-off a fall back to it. Their times come from the light
schedule as the run was given it (an LD.txt as written before the run: the
one named by the caller, else the copy of the inputs that tools/sweep keeps
in RUN_DIR/.inputs), exactly; without it from the light recorded at the rows
(RUN_DIR/LD.txt), where each switch is only known to lie between the last
row before it and the first row after it.

A column is analysed over the last `days` days of the run (the whole run when
it is shorter):
  period     mean peak-to-peak time over the window (h)
  phase      mean over the window's peaks of the hours since the last
             lights-on before each peak, taken modulo the light's period
             when it repeats (from the lights-on times of that period, which
             every switch bracket allows); empty without a lights-on before
             the first peak
  peak       the time of the last peak of the window (h)
  amplitude  half the difference of the mean peak and the mean trough value
             (half the range when there are fewer than two of either)
  mean       the time mean of the column over the window
  peaks      the number of peaks in the window
  entrained  "yes" when the lights-on times over the window repeat with one
             period T, |period - T| < 0.05 h and the phase drifts by less than
             0.1 h per day from each peak to the next; "no" otherwise; empty
             without light switches;
             "arrhythmic" for a column with an amplitude below
             MIN_RELATIVE_AMPLITUDE of its mean, or with fewer than 3 peaks in
             a window that holds three of its cycles (its longest
             peak-to-peak time, from the last peak before the window on);
             "too short (N peaks)" for a column with fewer than 3 peaks in a
             window that cannot hold three of its cycles (a single peak or
             none: any rhythm it has is at least half the window long); in
             these three cases period and phase are empty.
"""

import argparse
import math
import os
import re
import sys

import numpy as np

from quorvel._core import OUTPUT_CODES
from quorvel.errors import RunError
from quorvel._text import read_rows, write_replacing
from quorvel.inputs import Inputs

DEFAULT_DAYS = 5
MIN_PROMINENCE = 0.1           # of the column's range over the window
MIN_RELATIVE_AMPLITUDE = 0.01  # of the absolute mean over the window
PERIOD_TOLERANCE = 0.05        # h, column period against the light period
DRIFT_TOLERANCE = 0.1          # h of phase per day
SCHEDULE_TOLERANCE = 0.01      # h, lights-on intervals that count as equal
CYCLES_TO_TELL = 3             # cycles a window must hold to call a column arrhythmic
LEAD_HOURS = 48.0              # h of rows before the window where peaks are sought
COLUMNS = ("code", "name", "period", "phase", "peak", "amplitude", "mean", "peaks",
           "entrained")

# The short name of an output quantity, from the model's description of it
# (quorvel.OUTPUT_CODES): "state y1" is y1, "source rate of y1" source_y1,
# "net transfer y2 -> y3" y2->y3, "production rate of y2 driven by y1" y1->y2.
_SHORT_NAMES = (
    (re.compile(r"state (y\d+)"), r"\1"),
    (re.compile(r"source rate of (y\d+)"), r"source_\1"),
    (re.compile(r"(?:total )?removal rate of (y\d+)\b.*"), r"removal_\1"),
    (re.compile(r"production rate of (y\d+) driven by (y\d+)"), r"\2->\1"),
    (re.compile(r"net transfer (y\d+) -> (y\d+)"), r"\1->\2"),
    (re.compile(r"net binding into (y\d+)"), r"binding_\1"),
)


def _short_name(description):
    for pattern, name in _SHORT_NAMES:
        found = pattern.fullmatch(description)
        if found:
            return found.expand(name)
    return None


NAME_OF_CODE = {code: name for code, name in
                ((c, _short_name(d)) for c, d in sorted(OUTPUT_CODES.items())) if name}


def code_name(code):
    """The short name of output code ``code`` (y1..y12 for a state), else "code<N>"."""
    return NAME_OF_CODE.get(code, f"code{code}")


# ---------------------------------------------------------------- reading

def find_ops(where, model=None):
    """The output codes of DIR/MODEL.ops (or of the one .ops file in DIR)."""
    if model:
        path = os.path.join(where, model + ".ops")
    else:
        found = sorted(f for f in os.listdir(where) if f.endswith(".ops"))
        if len(found) != 1:
            return None
        path = os.path.join(where, found[0])
    if not os.path.isfile(path):
        return None
    with open(path, encoding="latin-1") as f:
        return [int(w) for w in f.read().split() if re.fullmatch(r"[+-]?\d+", w)]


class Run:
    """Times, the columns of Data.txt, the light in force and the output codes.

    `light` is the first light value recorded at each row; `schedule`, when
    known, the light schedule the run was given: a pair of arrays, the times
    (non-decreasing) and the first light value in force from each on.
    """

    def __init__(self, times, data, light=None, codes=None, schedule=None):
        order = np.argsort(times, kind="stable")
        self.times = np.asarray(times, float)[order]
        self.data = np.asarray(data, float).reshape(len(self.times), -1)[order]
        self.light = None if light is None else np.asarray(light, float)[order]
        columns = self.data.shape[1]
        self.codes = codes if codes is not None and len(codes) == columns else None
        self.schedule = schedule


def _read_matrix(path, what):
    """The rows of a file of numbers as a matrix, or None when they differ in length."""
    try:
        with open(path, encoding="latin-1") as f:
            text = f.read()
    except OSError as e:
        raise RunError(f"{path}: {e.strerror}") from None
    lines = text.splitlines()
    widths = {len(line.split()) for line in lines}
    if len(widths) > 1:
        return None
    try:
        values = np.array(text.split(), dtype=float)
    except ValueError:
        read_rows(path, what)     # raises, naming the line
        raise RunError(f"{path}: text that is not a number") from None
    return values.reshape(len(lines), widths.pop() if widths else 0)


# A number as the program reads one in an input file: a decimal number (sign,
# digits with an optional point, exponent) or NaN, Inf, Infinity in any case.
_NUMBER_PREFIX = re.compile(r"[+-]?(?:infinity|inf|nan|(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)",
                           re.IGNORECASE)


def _line_numbers(line):
    """The numbers of a line up to its end or the first text that is no number."""
    numbers = []
    pos = 0
    while True:
        while pos < len(line) and line[pos] in " \t\n\r\v\f":
            pos += 1
        found = _NUMBER_PREFIX.match(line, pos)
        if found is None:
            return numbers
        numbers.append(float(found.group()))
        pos = found.end()


def read_schedule(path):
    """The light schedule of an LD.txt as written before a run (read line by
    line as the program reads it): the times and the first light value of
    each entry, or None when it holds no light value or its times are not in
    order (then the light in force depends on the order of the solver's calls).
    """
    try:
        with open(path, encoding="latin-1", newline="") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise RunError(f"{path}: {e.strerror}") from None
    rows = []
    for n, line in enumerate(lines, 1):
        numbers = _line_numbers(line)
        if not numbers:
            continue
        if rows and len(numbers) != len(rows[0]):
            raise RunError(f"{path}: line {n} holds {len(numbers)} numbers where the lines "
                           f"before hold {len(rows[0])}")
        rows.append(numbers)
    return schedule_of(np.array(rows))


def schedule_of(ld):
    """The light schedule of a table of LD.txt's layout (a row per entry: its
    time, then its light values; quorvel.Inputs.ld): the times and the first
    light value of each entry, or None when it holds no light value or its
    times are not in order.
    """
    ld = np.asarray(ld, float)
    if ld.ndim != 2 or len(ld) == 0 or ld.shape[1] < 2:
        return None
    times, values = ld[:, 0], ld[:, 1]
    if not (np.all(np.isfinite(times)) and np.all(np.diff(times) >= 0)):
        return None
    return times, values


def read_run(where, model=None, schedule=None):
    """The run in directory `where`; its light schedule from the file
    `schedule`, else from where/.inputs/LD.txt when there.
    """
    time_file, data_file = os.path.join(where, "Time.txt"), os.path.join(where, "Data.txt")
    times = _read_matrix(time_file, "numbers")
    if times is None or (len(times) and times.shape[1] != 1):
        raise RunError(f"{time_file}: expected one time per line")
    if len(times) == 0:
        raise RunError(f"{where}: Time.txt holds no output time")
    data = _read_matrix(data_file, "numbers")
    if data is None:
        raise RunError(f"{where}: the rows of Data.txt are not all of one length")
    if len(data) != len(times):
        raise RunError(f"{where}: Data.txt has {len(data)} rows, Time.txt {len(times)} times")
    if data.shape[1] == 0:
        raise RunError(f"{where}: Data.txt has no columns")
    light = None
    ld_file = os.path.join(where, "LD.txt")
    if os.path.isfile(ld_file):
        ld = _read_matrix(ld_file, "light values")
        if ld is not None and len(ld) == len(times) and ld.shape[1] > 0:
            light = ld[:, 0]
    if schedule is None:
        kept = os.path.join(where, ".inputs", "LD.txt")
        schedule = kept if os.path.isfile(kept) else None
    given = read_schedule(schedule) if schedule is not None else None
    return Run(times[:, 0], data, light, find_ops(where, model), given)


# ---------------------------------------------------------------- extrema

def _range_tables(values, op):
    """Sparse tables of op (np.maximum or np.minimum) over values: level k holds
    op over every run of 2**k consecutive entries, by its first index."""
    levels = [values]
    width = 1
    while 2 * width <= len(values):
        last = levels[-1]
        levels.append(op(last[:-width], last[width:]))
        width *= 2
    return levels


def _nearest_higher_before(heights):
    """For each entry, the index of the nearest earlier entry strictly higher
    than it, -1 where there is none.

    Binary lifting over the sparse table of maxima: from each entry, skip back
    over the longest run of entries that are not higher, the blocks of 2**k
    from the largest down (the runs that can be skipped are a prefix, so the
    greedy choice finds the longest).
    """
    levels = _range_tables(heights, np.maximum)
    pos = np.arange(len(heights))
    for k in range(len(levels) - 1, -1, -1):
        start = pos - (1 << k)
        ok = start >= 0
        ok[ok] = levels[k][start[ok]] <= heights[ok]
        pos[ok] = start[ok]
    return pos - 1


def _range_min(levels, first, last):
    """min of values[first..last] (inclusive, first <= last) for arrays of
    bounds, from the sparse tables of minima of values."""
    _, exponent = np.frexp((last - first + 1).astype(float))
    k = exponent - 1                      # floor(log2(length)), exactly
    out = np.empty(len(first))
    for level in np.unique(k):
        at = k == level
        table = levels[level]
        out[at] = np.minimum(table[first[at]], table[last[at] - (1 << level) + 1])
    return out


def peak_rows(x, prominence):
    """The rows of the local maxima of x (finite values) that stand out by at
    least ``prominence``, in order.

    A local maximum is a run of equal values (one or more rows) with a lower
    value on each side; its row is the middle one of the run (of two middle
    ones the first). Its prominence is its height above the higher of two
    floors: going from it towards either end up to the first higher value
    (or the end), the lowest value passed.

    Between a maximum and the nearest higher value on one side every lower
    stretch ends at a maximum, so each floor is the lowest value between the
    maximum and the nearest higher maximum (or the end): the lowest values
    between consecutive maxima, looked up by sparse tables, O(n + m log m)
    for m maxima.
    """
    x = np.asarray(x, float)
    n = len(x)
    none = np.empty(0, np.intp)
    if n < 3:
        return none
    starts = np.flatnonzero(np.r_[True, x[1:] != x[:-1]])
    ends = np.r_[starts[1:] - 1, n - 1]
    v = x[starts]
    k = np.flatnonzero((v[1:-1] > v[:-2]) & (v[1:-1] > v[2:])) + 1
    if len(k) == 0:
        return none
    rows = (starts[k] + ends[k]) // 2
    heights = v[k]
    m = len(rows)
    # gaps[0]: the lowest value up to the first maximum; gaps[i + 1]: from
    # maximum i up to (not including) maximum i + 1, or to the end.
    gaps = np.r_[x[:rows[0] + 1].min(), np.minimum.reduceat(x, rows)]
    mins = _range_tables(gaps, np.minimum)
    index = np.arange(m)
    before = _nearest_higher_before(heights)
    after = m - 1 - _nearest_higher_before(heights[::-1])[::-1]
    left = _range_min(mins, before + 1, index)
    right = _range_min(mins, index + 1, after)
    prominences = heights - np.maximum(left, right)
    return rows[prominences >= prominence]


def _parabola_vertex(t, y, i):
    """Offset from t[i] and value of the vertex of the parabola through rows i-1, i, i+1."""
    t0, t1, t2 = t[i - 1], t[i], t[i + 1]
    y0, y1, y2 = y[i - 1], y[i], y[i + 1]
    d0, d2 = (y0 - y1) / (t0 - t1), (y2 - y1) / (t2 - t1)
    a = (d2 - d0) / (t2 - t0)    # y = y1 + b (t - t1) + a (t - t1)^2
    if a == 0:
        return 0.0, y1
    b = d0 - a * (t0 - t1)
    dt = min(max(-b / (2 * a), t0 - t1), t2 - t1)
    return dt, y1 + b * dt + a * dt * dt


def vertex(t, y, i):
    """Time and value of the maximum of y around row i, a row that is a local maximum.

    The cubic through row i, its two neighbours and the next row on the side
    where the parabola through the three puts the vertex; its maximum between
    the neighbours. The parabola's vertex where there is no such row or the
    cubic has no maximum there (as at a kink).
    """
    n = len(t)
    if i == 0 or i == n - 1 or not (t[i - 1] < t[i] < t[i + 1]):
        return t[i], y[i]
    dt, value = _parabola_vertex(t, y, i)
    rows = range(i - 1, i + 3) if dt >= 0 else range(i - 2, i + 2)
    if rows[0] < 0 or rows[-1] >= n:
        return t[i] + dt, value
    x = [float(t[r] - t[i]) for r in rows]
    v = [float(y[r]) for r in rows]
    if not (x[0] < x[1] < x[2] < x[3]):
        return t[i] + dt, value
    # Newton's divided differences, then the monomial coefficients about t[i].
    a1 = (v[1] - v[0]) / (x[1] - x[0])
    d12 = (v[2] - v[1]) / (x[2] - x[1])
    d23 = (v[3] - v[2]) / (x[3] - x[2])
    a2 = (d12 - a1) / (x[2] - x[0])
    a3 = ((d23 - d12) / (x[3] - x[1]) - a2) / (x[3] - x[0])
    c3 = a3
    c2 = a2 - a3 * (x[0] + x[1] + x[2])
    c1 = a1 - a2 * (x[0] + x[1]) + a3 * (x[0] * x[1] + x[0] * x[2] + x[1] * x[2])

    def cubic(r):
        return v[0] + (r - x[0]) * (a1 + (r - x[1]) * (a2 + (r - x[2]) * a3))

    # Roots of the slope 3 c3 r^2 + 2 c2 r + c1.
    roots = []
    if c3 == 0 or abs(c3) * (x[3] - x[0]) < 1e-12 * abs(c2):
        if c2 != 0:
            roots = [-c1 / (2 * c2)]
    else:
        disc = c2 * c2 - 3 * c3 * c1
        if disc >= 0:
            q = -(c2 + math.copysign(math.sqrt(disc), c2))
            roots = [q / (3 * c3)] + ([c1 / q] if q != 0 else [])
    lo, hi = x[rows.index(i - 1)], x[rows.index(i + 1)]
    best = None
    for r in roots:
        if lo <= r <= hi and 2 * c2 + 6 * c3 * r < 0 and \
                (best is None or abs(r - dt) < abs(best - dt)):
            best = r
    if best is None:
        return t[i] + dt, value
    return t[i] + best, cubic(best)


def extrema(t, y, troughs=False, prominence=None, level=None):
    """Interpolated times and values of the peaks (or troughs) of y(t).

    With a level (the mean), two peaks between which y does not fall below it
    are one excursion above the level, and only the higher counts: a jump of
    a light-driven rate at a switch is not a cycle of its own.
    """
    s = -y if troughs else y
    finite = np.isfinite(s)
    if finite.sum() < 3:
        return np.empty(0), np.empty(0)
    t, s = t[finite], s[finite]
    if prominence is None:
        prominence = MIN_PROMINENCE * (s.max() - s.min())
    if not prominence > 0:
        return np.empty(0), np.empty(0)
    rows = peak_rows(s, prominence)
    if level is not None and len(rows) > 1:
        cut = -level if troughs else level
        merged = [int(rows[0])]
        for i in rows[1:]:
            if s[merged[-1]:i + 1].min() >= cut:
                if s[i] > s[merged[-1]]:
                    merged[-1] = int(i)
            else:
                merged.append(int(i))
        rows = merged
    found = [vertex(t, s, int(i)) for i in rows]
    times = np.array([f[0] for f in found])
    values = np.array([f[1] for f in found])
    return times, (-values if troughs else values)


def light_marks(run):
    """Lights-on and lights-off of the run: for each, an array of brackets
    (first possible time, last possible time) in time order; both bounds are
    the switch time when the schedule is known.

    Lights-on is a rise of the light value from its lowest level over the
    run (darkness, or dim light between two light levels), lights-off a fall
    back to it.
    """
    empty = np.empty((0, 2))
    if run.schedule is not None and len(run.times):
        times, values = run.schedule
        # The entry in force at a time is the last one from whose time on it
        # holds (the first one before its time): its value at the start of
        # the run and at every later entry's time within the run.
        first = max(int(np.searchsorted(times, run.times[0], "right")) - 1, 0)
        last = int(np.searchsorted(times, run.times[-1], "right"))
        keys = np.concatenate([[run.times[0]], times[first + 1:last]])
        level = np.concatenate([[values[first]], values[first + 1:last]])
        keep = np.append(keys[1:] > keys[:-1], True)   # at equal times the last entry holds
        keys, level = keys[keep], level[keep]
        lit = level > level.min()
        up = np.nonzero(~lit[:-1] & lit[1:])[0] + 1
        down = np.nonzero(lit[:-1] & ~lit[1:])[0] + 1
        return np.column_stack([keys[up], keys[up]]), np.column_stack([keys[down], keys[down]])
    light = run.light
    if light is None or len(run.times) < 2:
        return empty, empty
    lit = light > np.nanmin(light) if np.any(np.isfinite(light)) else np.zeros(len(light), bool)
    up = np.nonzero(~lit[:-1] & lit[1:])[0]
    down = np.nonzero(lit[:-1] & ~lit[1:])[0]
    t = run.times
    return np.column_stack([t[up], t[up + 1]]), np.column_stack([t[down], t[down + 1]])


def light_period(ons, offs, start, end):
    """The period T of the light schedule over [start, end] and a lights-on
    time of it, or None when it does not repeat.

    The lights-on brackets from the last one before the window to the end
    (and one or two earlier ones when the window holds fewer than two) must
    allow lights-on times k T + a lights-on time, each within half of
    SCHEDULE_TOLERANCE (at least two intervals), and so must the lights-off
    brackets with the same T. Widths of the brackets (the spacing of the rows
    about the switches) do not change the verdict: it holds whenever the
    switches themselves repeat.
    """
    def periods(marks):
        middle = marks.mean(axis=1)
        before = marks[middle <= start]
        inside = marks[(middle > start) & (middle <= end)]
        # the last one before the window, and more when a long cycle leaves
        # fewer than three to compare
        used = np.concatenate([before[-max(1, 3 - len(inside)):], inside])
        if len(used) < 3:
            return None
        # lo[k] - tol/2 <= s + k T <= hi[k] + tol/2 for all k holds for some
        # s exactly when it holds for every pair j < k of brackets.
        j, k = np.triu_indices(len(used), 1)
        lowest = np.max((used[k, 0] - used[j, 1] - SCHEDULE_TOLERANCE) / (k - j))
        highest = np.min((used[k, 1] - used[j, 0] + SCHEDULE_TOLERANCE) / (k - j))
        return (lowest, highest, used) if lowest <= highest else None
    on = periods(ons)
    if on is None:
        return None
    lowest, highest, used = on
    if len(offs):
        off = periods(offs)
        if off is None or max(lowest, off[0]) > min(highest, off[1]):
            return None
        lowest, highest = max(lowest, off[0]), min(highest, off[1])
    middle = used.mean(axis=1)
    period = min(max((middle[-1] - middle[0]) / (len(used) - 1), lowest), highest)
    k = np.arange(len(used))
    origin = 0.5 * (np.max(used[:, 0] - k * period) + np.min(used[:, 1] - k * period))
    return period, origin


def time_mean(t, y, start):
    """The mean of y(t) over [start, t[-1]]: the trapezoid rule over the rows
    (NaN rows left out), y taken linear between the two rows about start.
    """
    finite = np.isfinite(y)
    t, y = t[finite], y[finite]
    if len(t) == 0:
        return None
    inside = int(np.searchsorted(t, start, "left"))
    if inside == len(t):
        return None
    if inside > 0 and t[inside] > start:
        (t0, t1), (y0, y1) = t[inside - 1:inside + 1], y[inside - 1:inside + 1]
        t = np.concatenate([[start], t[inside:]])
        y = np.concatenate([[y0 + (y1 - y0) * (start - t0) / (t1 - t0)], y[inside:]])
    else:
        t, y = t[inside:], y[inside:]
    span = t[-1] - t[0]
    if not span > 0:
        return float(y.mean())
    return float(np.sum(np.diff(t) * (y[1:] + y[:-1])) / (2 * span))


# ---------------------------------------------------------------- analysis

def window(run, days):
    end = run.times[-1]
    start = max(run.times[0], end - 24.0 * days)
    return start, end


def analyse_column(run, column, days=DEFAULT_DAYS):
    """The fields of COLUMNS (but code and name) of one column, as numbers or text."""
    start, end = window(run, days)
    t, y = run.times, run.data[:, column]
    # Peaks are sought from LEAD_HOURS before the window on, so that one just
    # inside it is measured against the trough before it.
    first = int(np.searchsorted(t, start - LEAD_HOURS, "left"))
    last = len(t)
    tw, yw = t[first:last], y[first:last]
    in_window = (tw >= start) & (tw <= end) & np.isfinite(yw)
    values = yw[in_window]
    result = {"period": None, "phase": None, "peak": None, "amplitude": None,
              "mean": None, "peaks": 0, "entrained": "arrhythmic"}
    if len(values) == 0:
        return result
    mean = time_mean(tw, yw, start)
    prominence = MIN_PROMINENCE * float(values.max() - values.min())
    peak_t, peak_y = extrema(tw, yw, prominence=prominence, level=mean)
    keep = (peak_t >= start) & (peak_t <= end)
    lead_t = peak_t[peak_t < start]
    peak_t, peak_y = peak_t[keep], peak_y[keep]
    trough_t, trough_y = extrema(tw, yw, troughs=True, prominence=prominence, level=mean)
    trough_y = trough_y[(trough_t >= start) & (trough_t <= end)]
    if len(peak_y) >= 2 and len(trough_y) >= 2:
        amplitude = 0.5 * float(peak_y.mean() - trough_y.mean())
    else:
        amplitude = 0.5 * float(values.max() - values.min())
    result.update(mean=mean, amplitude=amplitude, peaks=len(peak_t))
    if len(peak_t):
        result["peak"] = float(peak_t[-1])
    if not amplitude > MIN_RELATIVE_AMPLITUDE * abs(mean):
        return result
    if len(peak_t) < CYCLES_TO_TELL:
        # Its cycle as seen: the longest peak-to-peak time from the last peak
        # before the window on. With fewer than two peaks any rhythm of the
        # column is at least half the window long.
        seen = np.concatenate([lead_t[-1:], peak_t])
        cycle = float(np.diff(seen).max()) if len(seen) >= 2 else math.inf
        if end - start < CYCLES_TO_TELL * cycle:
            result["entrained"] = f"too short ({len(peak_t)} peak{'' if len(peak_t) == 1 else 's'})"
        return result
    period = float((peak_t[-1] - peak_t[0]) / (len(peak_t) - 1))
    result.update(period=period, entrained="")
    ons, offs = light_marks(run)
    if len(ons) == 0:
        return result
    before = np.searchsorted(ons.mean(axis=1), peak_t, "right") - 1
    light = light_period(ons, offs, start, end)
    if before[0] >= 0:
        if light is not None:
            # Hours since the lights-on times of the schedule's period (exact
            # where the switch times are, else as the brackets of all switches
            # allow): peaks about lights-on fall just before or just after it,
            # so they are taken next to the first before averaging.
            T, origin = light
            phases = np.mod(peak_t - origin, T)
            phases = phases[0] + np.mod(phases - phases[0] + T / 2, T) - T / 2
            result["phase"] = float(np.mod(phases.mean(), T))
        else:
            phases = peak_t - ons[before].mean(axis=1)
            result["phase"] = float(phases.mean())
    if light is None or before[0] < 0:
        result["entrained"] = "no"
        return result
    # The phase from each peak to the next, per day: a rhythm of the light's
    # period whose peaks alternate between two phases is not entrained 1:1.
    drift = 24.0 * np.abs(np.diff(phases)) / np.diff(peak_t)
    ok = abs(period - T) < PERIOD_TOLERANCE and drift.max() < DRIFT_TOLERANCE
    result["entrained"] = "yes" if ok else "no"
    return result


def run_of_result(result, schedule=None):
    """The Run of a quorvel.Result in memory: its rows, its first light value at
    each row and its output codes; schedule as for analyse.
    """
    light = result.light
    return Run(result.time, result.data, None if light is None else light[:, 0],
               list(result.codes), _schedule(schedule))


def _schedule(schedule):
    """A light schedule given as a quorvel.Inputs (its ld), a file name, an LD
    table or a (times, values) pair, as the pair or None."""
    if schedule is None:
        return None
    if isinstance(schedule, Inputs):
        return None if schedule.ld is None else schedule_of(schedule.ld)
    if isinstance(schedule, (str, bytes, os.PathLike)):
        return read_schedule(schedule)
    if isinstance(schedule, tuple) and len(schedule) == 2:
        times, values = (np.asarray(a, float) for a in schedule)
        return schedule_of(np.column_stack([times, values]))
    return schedule_of(schedule)


def analyse(source, days=DEFAULT_DAYS, codes=None, model=None, schedule=None):
    """Period, phase, amplitude and entrainment of every column of a run: one
    dict per column (or per output code of ``codes``), with COLUMNS as keys.

    source is a quorvel.Result in memory, a run directory (its Time.txt,
    Data.txt, LD.txt and MODEL.ops, ``model`` or the one .ops file there) or
    a Run. schedule is the light schedule the run was given: a quorvel.Inputs
    (the inputs simulated), an LD.txt as written before the run, an LD table
    or a (times, values) pair; for a directory without one,
    DIR/.inputs/LD.txt when there; without any, the light recorded at the
    rows. Raises quorvel.RunError with one line of text for a run that
    cannot be analysed.
    """
    if isinstance(source, Run):
        run = source
    elif isinstance(source, (str, bytes, os.PathLike)):
        where = os.fsdecode(source)
        if not os.path.isdir(where):
            raise RunError(f"{where}: not a directory")
        given = schedule if isinstance(schedule, (str, bytes, os.PathLike)) or schedule is None \
            else None
        run = read_run(where, model, given)
        if given is None and schedule is not None:
            run.schedule = _schedule(schedule)
        try:
            return analyse_run(run, days, codes)
        except RunError as e:
            raise RunError(f"{where}: {e}") from None
    else:
        run = run_of_result(source, schedule)
    return analyse_run(run, days, codes)


def analyse_run(run, days=DEFAULT_DAYS, codes=None):
    """One dict per column of a Run (or per output code of `codes`), with COLUMNS as keys."""
    if codes:
        if run.codes is None:
            raise RunError("no .ops file names the columns of Data.txt")
        missing = [c for c in codes if c not in run.codes]
        if missing:
            raise RunError(f"output code {missing[0]} is not recorded")
        columns = [run.codes.index(c) for c in codes]
    else:
        columns = range(run.data.shape[1])
    found = []
    for c in columns:
        code = run.codes[c] if run.codes else None
        line = {"code": "" if code is None else code,
                "name": code_name(code) if code is not None else f"column{c + 1}"}
        line.update(analyse_column(run, c, days))
        found.append(line)
    return found


def field_text(key, value):
    """A field of an analysis as rhythm.tsv writes it."""
    if value is None:
        return ""
    if key in ("period", "phase", "peak"):
        return f"{value:.4f}"
    if key in ("amplitude", "mean"):
        return f"{value:.6g}"
    return str(value)


def table(lines):
    """The analysis as TSV text with a header line."""
    out = ["\t".join(COLUMNS)]
    for line in lines:
        out.append("\t".join(field_text(k, line[k]) for k in COLUMNS))
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- the command

def _days(text):
    try:
        days = float(text)
    except ValueError:
        days = math.nan
    if not 0 < days < math.inf:
        raise argparse.ArgumentTypeError(f"expected a positive number, not {text!r}")
    return days


def _codes(text):
    try:
        return [int(c) for c in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected whole numbers like 1,5,10, not {text!r}") from None


def _schedule_file(text):
    if not os.path.isfile(text):
        why = "not a file" if os.path.exists(text) else "no such file"
        raise argparse.ArgumentTypeError(f"{text}: {why}")
    return text


def main(argv=None):
    """tools/rhythm RUN_DIR [--days N] [--codes C1,C2,...] [--model NAME] [--schedule LD_FILE]"""
    p = argparse.ArgumentParser(
        prog="rhythm",
        usage="tools/rhythm RUN_DIR [--days N] [--codes C1,C2,...] [--model NAME] "
              "[--schedule LD_FILE]",
        description="Period, phase, amplitude and entrainment of every column of a finished\n"
                    "run: RUN_DIR/rhythm.tsv, also printed. See the README, \"Rhythms\".",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=_EPILOG)
    p.add_argument("run_dir", metavar="RUN_DIR",
                   help="a finished run: Time.txt, Data.txt, LD.txt when there, NAME.ops")
    p.add_argument("--days", type=_days, default=DEFAULT_DAYS, metavar="N",
                   help=f"the last N days of the run (default {DEFAULT_DAYS}; the whole run "
                        f"when it is shorter)")
    p.add_argument("--codes", type=_codes, default=None, metavar="C1,C2,...",
                   help="only these output codes, in this order")
    p.add_argument("--model", default=None, metavar="NAME",
                   help="the output codes of RUN_DIR/NAME.ops (default: the one .ops file there)")
    p.add_argument("--schedule", type=_schedule_file, default=None, metavar="LD_FILE",
                   help="the LD.txt as written before the run (default RUN_DIR/.inputs/LD.txt "
                        "when there, else each switch between the rows about it)")
    args = p.parse_args(argv)
    try:
        lines = analyse(args.run_dir, args.days, args.codes, args.model, args.schedule)
        text = table(lines)
        write_replacing(os.path.join(args.run_dir, "rhythm.tsv"), text)
    except RunError as e:
        print(f"rhythm: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"rhythm: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


_EPILOG = """\
rhythm.tsv has one line per recorded column (or per code of --codes):
  code       the output code
  name       y1..y12 for a state, else the output quantity's short name
  period     mean peak-to-peak time (h) over the window
  phase      zeitgeber time of the peaks: hours after the last lights-on
             (light value rising from its lowest level) before each peak,
             averaged over the window; empty without light switches
  peak       the time of the window's last peak (h of the run)
  amplitude  half of mean peak value minus mean trough value
  mean       time mean of the column over the window
  peaks      peaks in the window
  entrained  yes / no (the light schedule repeats over the window with period
             T, the column's period is within 0.05 h of T and its phase drifts
             less than 0.1 h per day from each peak to the next); empty without
             light switches; "arrhythmic" (period and phase empty) for a column
             with an amplitude below 1% of its mean, or with fewer than 3 peaks
             in a window that holds 3 of its cycles; "too short (N peaks)"
             (period and phase empty) for fewer than 3 peaks in a window that
             cannot hold 3 of its cycles

Peaks and troughs are rows standing out by at least a tenth of the column's
range over the window, one per excursion above (below) the column's time mean
there, each refined to the maximum of the cubic through it, its two
neighbouring rows and the next row on the side where the parabola through the
three has its vertex.
"""


if __name__ == "__main__":
    sys.exit(main())
