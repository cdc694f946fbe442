"""Pictures of quorvel_99 results with gnuplot: a run, a sweep's variants, a
sweep's summary; the command tools/plot.

From Python (each returns the picture's path, raises quorvel.RunError with
one line of text):

    import quorvel.plot
    quorvel.plot.run("/tmp/lightdark", "lightdark.png")         # a run directory
    quorvel.plot.run(result, "run.png", actogram=True)           # a quorvel.Result
    quorvel.plot.sweep("scan", codes=[1, 5])                     # scan/plot.png
    quorvel.plot.summary("scan/summary.tsv", y=["code1_period"])
    quorvel.plot.draw(path, out)   # any of the three, as tools/plot PATH OUT

The options are those of tools/plot: codes, seed, model, size (w, h),
actogram; x and y for a summary. HELP (tools/plot --help) says what each
picture shows.
"""

import argparse
import bisect
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

from quorvel._core import OUTPUT_CODES
from quorvel.errors import RunError
from quorvel._text import read_rows
from quorvel.result import Result

HELP = """Pictures of quorvel_99 results: a run, a sweep's variants, a sweep's summary.

A run directory: the columns of DIR/Data.txt against DIR/Time.txt with
gnuplot, one panel per output (or only those whose output code is in
--codes), the dark phases of the light schedule (rows of DIR/LD.txt whose
light value is 0 or less) shaded and named in the key, time in hours on the x
axis and the output code with its name (quorvel.OUTPUT_CODES) on the y axis. The
codes come from DIR/NAME.ops (--model NAME, or the one .ops file in DIR). A
column that does not change is a note in its panel. A variant of a sweep (DIR
beside an index.tsv) shows its values in the title. OUT defaults to
DIR/plot.png, the size to 1200x900 pixels.

OUT ending in .png, .svg or .pdf gives that format (a .pdf page is the size in
pixels at 144 to the inch, its text as large against the page as in the PNG);
any other name is an error.

--actogram draws the first output (or the first code of --codes) as clock
papers do: one line per day, each line showing that day and the next (48 h),
the dark phases shaded. When the lights come on every 24 h the lines start at
lights-on and the time axis is zeitgeber time (ZT, hours after lights-on),
with a bar of the day's light above; otherwise the lines start at the run's
first row.

When DIR/ReturnMsg.txt says "Limit cycle found successfully!", Time.txt and
Data.txt hold the cycle; the search consumed the seed, so the seed is read
from SEED_DIR (a copy of Time.txt and Data.txt taken before the search), or,
without --seed, from DIR/.inputs, the copy that tools/sweep keeps of every
variant's inputs. Each panel then shows the cycle as a line, the seed as
points and the cycle minus the seed (right axis).

A sweep's folder (holding index.tsv): every variant that finished, overlaid in
one panel per output, coloured by the first scanned value (a colour scale for
numbers, a key for files and names). OUT defaults to SWEEP_OUT/plot.png.

A summary (tools/sweep summary): columns of summary.tsv against a scanned
key (--x, default the first), one panel per column of --y (default the
period and phase of the first code that has them), one line per value of
the other keys; a filled point where the code is entrained, an open one
where not. OUT defaults to summary.png beside it.
"""

USAGE = ("tools/plot DIR [OUT] [--codes C1,C2,...] [--seed SEED_DIR] [--model NAME] "
         "[--size WxH] [--actogram]\n"
         "       tools/plot SWEEP_OUT [OUT] [--codes C1,C2,...] [--size WxH]\n"
         "       tools/plot SWEEP_OUT/summary.tsv [OUT] [--y COL1,COL2,...] [--x KEY] [--size WxH]")

CYCLE_FOUND = "Limit cycle found successfully!"
DEFAULT_SIZE = (1200, 900)
DARK_COLOUR = "#d9d9d9"
LINE_COLOUR = "#1f4e9c"
DIFF_COLOUR = "#c0392b"
COLOURS = ("#1f4e9c", "#d1495b", "#2e933c", "#edae49", "#7b2d8e", "#00798c", "#8c564b",
           "#e377c2", "#7f7f7f", "#bcbd22")
FORMATS = (".png", ".svg", ".pdf")
# Lights-on times this close to 24 h apart make a day of zeitgeber time.
ZT_TOLERANCE = 0.1
# The gap between panels, in characters: the next panel's tics and label, and
# the right axis of the panel on the left.
SPACING = 14
SPACING_RIGHT_AXIS = 24


# ---------------------------------------------------------------- the model's words

def code_names():
    """Output code -> its name, from the model's output codes (quorvel.OUTPUT_CODES).

    A state is its name (y1); any other quantity its description without a
    closing parenthesis (source rate of y1).
    """
    return {code: (what[len("state "):] if re.fullmatch(r"state y\d+", what)
                   else re.sub(r"\s*\([^()]*\)$", "", what))
            for code, what in OUTPUT_CODES.items()}


CODE_NAMES = code_names()


def code_label(code):
    """'code 1 (y1)', 'code 11 (source rate of y1)'; 'code 40' for a code the model lacks."""
    name = CODE_NAMES.get(code)
    return f"code {code}" + (f" ({name})" if name else "")


def quantity_of(code):
    """What a summary's columns of one code are about: 'y1', else 'code 40'."""
    return CODE_NAMES.get(code) or f"code {code}"


def summary_label(column):
    """A column of summary.tsv in words, with its unit."""
    m = re.fullmatch(r"code(-?\d+)(?:_(\w+))?", column)
    if m:
        what = quantity_of(int(m[1]))
        words = {None: f"{what} in the last row",
                 "period": f"period of {what} (h)",
                 "phase": f"phase of {what} (h after lights-on, ZT)",
                 "amplitude": f"amplitude of {what}",
                 "entrained": f"{what} entrained"}
        if m[2] in words:
            return words[m[2]]
    return key_label(column)


def key_label(key):
    """A scanned key in words: tmax in hours, yK the start value of that state."""
    if key == "tmax":
        return "tmax (h)"
    if re.fullmatch(r"y\d+", key):
        return f"{key} at the start (States.txt)"
    return key


def without_unit(label):
    return re.sub(r" \([^()]*\)$", "", label)


# ---------------------------------------------------------------- reading

def read_result(where):
    """Times and rows of one Time.txt / Data.txt pair."""
    times = [r[0] for r in read_rows(os.path.join(where, "Time.txt"), "numbers") if r]
    rows = read_rows(os.path.join(where, "Data.txt"), "numbers")
    if len(rows) != len(times):
        raise RunError(f"{where}: Data.txt has {len(rows)} rows, Time.txt {len(times)} times")
    if not times:
        raise RunError(f"{where}: Time.txt holds no output time")
    return times, rows


def output_codes(where, model, columns):
    if model:
        path = os.path.join(where, model + ".ops")
    else:
        found = sorted(f for f in os.listdir(where) if f.endswith(".ops"))
        path = os.path.join(where, found[0]) if len(found) == 1 else None
    if path and os.path.isfile(path):
        with open(path, encoding="latin-1") as f:
            codes = [int(w) for w in f.read().split() if re.fullmatch(r"[+-]?\d+", w)]
        if len(codes) == columns:
            return codes
    return None


def read_light(where, times):
    """The light value of every row, from LD.txt; None without one written by the run."""
    path = os.path.join(where, "LD.txt")
    if not os.path.isfile(path):
        return None
    try:
        light = read_rows(path, "light values")
    except RunError:
        return None
    if len(light) != len(times) or any(not r for r in light):
        return None   # a schedule that was not read by a run
    return [r[0] for r in light]


def dark_phases(times, light):
    """Intervals in which the light value in force is 0 or less.

    A phase starts and ends halfway between the last row of one kind and the
    first of the other, which is within half a step of the switch.
    """
    if light is None:
        return None
    phases, start = [], None
    for r, t in enumerate(times):
        dark = light[r] <= 0
        edge = t if r == 0 else 0.5 * (times[r - 1] + t)
        if dark and start is None:
            start = edge
        elif not dark and start is not None:
            phases.append((start, edge))
            start = None
    if start is not None:
        phases.append((start, times[-1]))
    return phases


def lights_on(times, light):
    """Times at which the light value rises above 0, halfway between the rows around each."""
    if light is None:
        return []
    return [0.5 * (times[r - 1] + times[r]) for r in range(1, len(times))
            if light[r - 1] <= 0 < light[r]]


def read_tsv(path):
    with open(path, encoding="latin-1") as f:
        lines = [line.split("\t") for line in f.read().splitlines() if line]
    if not lines:
        raise RunError(f"{path}: empty")
    return lines[0], lines[1:]


def variant_values(where):
    """'KEY=VALUE, ...' of a sweep's variant, from the index.tsv beside it."""
    index = os.path.join(os.path.dirname(os.path.abspath(where)), "index.tsv")
    if not os.path.isfile(index):
        return None
    try:
        header, rows = read_tsv(index)
    except (OSError, RunError):
        return None
    name = os.path.basename(os.path.abspath(where))
    for row in rows:
        if row and row[0] == name and len(row) == len(header):
            pairs = [f"{k}={os.path.basename(v) if '/' in v else v}"
                     for k, v in zip(header[2:], row[2:])]
            return ", ".join(pairs)
    return None


def interpolate(times, values, t):
    """values(t) linearly between the rows (times ascending); NaN outside."""
    k = bisect.bisect_left(times, t)
    if k < len(times) and times[k] == t:
        return values[k]
    if k == 0 or k == len(times):
        return math.nan
    t0, t1 = times[k - 1], times[k]
    return values[k - 1] + (values[k] - values[k - 1]) * (t - t0) / (t1 - t0)


# ---------------------------------------------------------------- gnuplot

def write_columns(path, times, rows):
    with open(path, "w") as f:
        for t, row in zip(times, rows):
            f.write(" ".join([repr(t)] + [repr(v) for v in row]) + "\n")


def png_terminal():
    listing = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
    text = listing.stdout + listing.stderr
    return "pngcairo" if re.search(r"^\s*pngcairo\b", text, re.M) else "png"


def terminal(out, size):
    """The gnuplot terminal for OUT's format; noenhanced: scan_2 is text, not a subscript."""
    width, height = size
    kind = os.path.splitext(out)[1].lower()
    if kind == ".svg":
        return f"set terminal svg noenhanced size {width},{height} font ',9'"
    if kind == ".pdf":
        return (f"set terminal pdfcairo noenhanced size {width / 144!r},{height / 144!r} "
                f"font ',9'")
    png = png_terminal()
    return (f"set terminal {png} noenhanced size {width},{height}" +
            (" font ',9'" if png == "pngcairo" else ""))


def time_ticks(span):
    for step in (1, 2, 3, 6, 12, 24, 48, 72, 96, 120, 168, 240, 480, 720, 1440):
        if span / step <= 10:
            return step
    return None


def gq(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gq_lines(text, width):
    """A gnuplot string of text broken into lines of at most width characters."""
    parts = textwrap.wrap(text, width) or [text]
    return "\\n".join(gq(p)[:-1] if k == 0 else gq(p)[1:-1] for k, p in enumerate(parts)) + '"'


def label_width(n, size):
    """The characters that fit along the y axis of one of n panels."""
    rows, _ = layout(n)
    panel = (size[1] - 9 * 14) / rows - 4 * 14
    return max(12, int(panel / 6))


def preamble(out, size):
    return [
        terminal(out, size),
        f"set output {gq(out)}",
        "set datafile missing 'NaN'",
        "set key top right font ',8' samplen 2",
        "set tics out nomirror",
    ]


def layout(n):
    cols = 1 if n <= 2 else 2 if n <= 4 else 3 if n <= 12 else 4
    return math.ceil(n / cols), cols


def multiplot(n, title, size, spacing=SPACING, right=3, top=4):
    """Panels of one size in a grid, so that their time axes line up whatever
    each one's tic labels, right axis or colour box take."""
    rows, cols = layout(n)
    # the space below a panel for its time axis, in characters
    below = 4 if size[1] >= 500 else 3.5
    return (f"set multiplot layout {rows},{cols} title {gq(title)} font ',11' "
            f"margins char 13, char {right}, char 3.5, char {top} "
            f"spacing char {spacing}, char {below}")


def shading(phases, first=1):
    return [f"set object {k} rect from {a!r},graph 0 to {b!r},graph 1 "
            f"fc rgb '{DARK_COLOUR}' fs solid 1.0 noborder behind"
            for k, (a, b) in enumerate(phases or [], first)]


def dark_key(phases):
    if not phases:
        return ""
    return (f"keyentry with boxes fs solid 1.0 noborder fc rgb '{DARK_COLOUR}' "
            f"title 'dark (light 0)', ")


def constant_value(rows, column):
    """The value of a column that never changes (NaN for one without a finite value)."""
    values = {r[column] for r in rows if column < len(r) and math.isfinite(r[column])}
    if not values:
        return math.nan
    return values.pop() if len(values) == 1 else None


def note_panel(value):
    """Lines that make a panel of an unchanging column a note."""
    if math.isnan(value):
        return ["set yrange [-1:1]", "set label 1 'no finite value' at graph 0.5,0.5 center"]
    d = max(abs(value) * 0.1, 1e-6)
    return [f"set yrange [{value - d!r}:{value + d!r}]",
            f"set label 1 {gq(f'constant {value:.6g}')} at graph 0.5,0.7 center font ',10'"]


def run_gnuplot(text, out):
    done = subprocess.run(["gnuplot"], input=text, capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(out):
        lines = (done.stderr.strip() or "no picture written").splitlines()
        raise RunError(f"gnuplot failed: {lines[-1]}")


def figure_key(size, entries):
    """The key on one line between the title and the panels, out of the curves' way:
    a last plot of the whole page that draws only the key (entries: 'style title ...')."""
    top = 1 - 26 / size[1]
    return [
        "set origin 0,0", "set size 1,1",
        "set lmargin at screen 0.02", "set rmargin at screen 0.98",
        f"set tmargin at screen {top!r}", f"set bmargin at screen {top - 0.01!r}",
        "unset object", "unset label", "unset arrow", "unset grid", "unset border",
        "unset xtics", "unset ytics", "unset y2tics", "unset xlabel", "unset ylabel",
        "unset y2label", "set xrange [0:1]", "set yrange [0:1]",
        f"set key horizontal center top at screen 0.5,screen {top!r} font ',9' samplen 2",
        "plot " + ", ".join(entries + ["NaN notitle"]),
    ]


def run_script(out, size, title, panels, phases, data_file, seed, span, xrange):
    """One panel per (column, label, constant); seed = (file, difference file) or None."""
    lines = preamble(out, size) + [
        "set xlabel 'time (h)' offset 0,0.5",
        "set grid xtics lc rgb '#eeeeee'",
        f"set xrange [{xrange[0]!r}:{xrange[1]!r}]",
    ]
    step = time_ticks(span)
    if step:
        lines.append(f"set xtics {step}")
    lines += shading(phases)
    seed_style = "with points pt 7 ps 0.35 lc rgb '#888888'"
    cycle_style = f"with lines lw 1.5 lc rgb '{LINE_COLOUR}'"
    diff_style = f"with lines lw 1 lc rgb '{DIFF_COLOUR}'"
    entries = [dark_key(phases).rstrip(", ")] if phases else []
    if seed:
        entries += [f"NaN {seed_style} title 'seed'", f"NaN {cycle_style} title 'cycle'",
                    f"NaN {diff_style} title 'cycle - seed (right axis)'"]
        lines.append(multiplot(len(panels), title, size, SPACING_RIGHT_AXIS, right=13,
                               top=5))
    else:
        lines.append(multiplot(len(panels), title, size, top=5 if entries else 4))
    lines.append("unset key")
    for column, label, constant in panels:
        lines.append(f"set ylabel {gq_lines(label, label_width(len(panels), size))}")
        if constant is not None:
            lines += note_panel(constant)
        if constant is not None and math.isnan(constant):
            lines.append("plot NaN notitle")
        elif seed:
            seed_file, diff_file = seed
            lines += [f"set y2tics out nomirror tc rgb '{DIFF_COLOUR}' format '%.1e'",
                      f"set y2label 'cycle - seed' tc rgb '{DIFF_COLOUR}' offset -1,0",
                      "set ytics nomirror"]
            lines.append(
                f"plot {gq(seed_file)} using 1:{column + 2} {seed_style} notitle, "
                f"{gq(data_file)} using 1:{column + 2} {cycle_style} notitle, "
                f"{gq(diff_file)} using 1:{column + 2} axes x1y2 {diff_style} notitle")
            lines += ["unset y2tics", "unset y2label"]
        else:
            lines.append(f"plot {gq(data_file)} using 1:{column + 2} {cycle_style} notitle")
        if constant is not None:
            lines += ["unset label 1", "set autoscale y"]
    if entries:
        lines += figure_key(size, entries)
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def zeitgeber_origin(ons):
    """The first lights-on when the lights come on every 24 h, else None."""
    if not ons or any(abs(b - a - 24.0) > ZT_TOLERANCE for a, b in zip(ons, ons[1:])):
        return None
    return ons[0]


def light_bar(times, phases, ons, origin):
    """Dark intervals of one day from lights-on (0 to 24 h): the first whole day's."""
    day = next((on for on in ons if on + 24.0 <= times[-1]), origin)
    bar = []
    for a, b in phases or []:
        lo, hi = max(a, day) - day, min(b, day + 24.0) - day
        if hi > lo:
            bar.append((lo, hi))
    return bar


def actogram_script(out, size, title, times, values, phases, ons, data):
    """Two days per line, one line per day, the first day on top; in ZT when the
    lights come on every 24 h, else from the first row."""
    origin = zeitgeber_origin(ons)
    t0 = times[0]
    if origin is not None:
        # the last lights-on at or before the first row (within the tolerance)
        t0 = origin - 24.0 * math.floor((origin - times[0] + ZT_TOLERANCE) / 24.0)
    # a last day of less than an hour gets no line of its own
    days = max(1, math.ceil((times[-1] - t0 - 1.0) / 24.0))
    finite = [v for v in values if math.isfinite(v)]
    low, high = (min(finite), max(finite)) if finite else (0.0, 1.0)
    scale = 0.85 / (high - low) if high > low else 0.0
    with open(data, "w") as f:
        for d in range(days):
            base = days - 1 - d
            for t, v in zip(times, values):
                x = t - t0 - 24.0 * d
                if -ZT_TOLERANCE <= x <= 48 and math.isfinite(v):
                    f.write(f"{x!r} {base} {base + (v - low) * scale!r}\n")
            f.write("\n\n")
    if origin is not None:
        xlabel = (f"zeitgeber time ZT (h after lights-on, at t = {round(origin, 2):g} h and "
                  f"every 24 h); each line that day and the next")
    else:
        xlabel = (f"hours from the start of the line's first day (day 1 starts at the first "
                  f"row, t = {t0:g} h); each line that day and the next")
    lines = preamble(out, size) + [
        f"set xlabel {gq(xlabel)} offset 0,0.5",
        "set ylabel 'day'",
        "set xrange [0:48]", "set xtics 0,6,48", f"set yrange [0:{days}]",
        "set grid xtics lc rgb '#eeeeee'",
        # above the lines: the title, the key and, in zeitgeber time, the light bar
        f"set title {gq(title)} font ',11' offset 0,{2 if origin is not None else 1}",
        f"set tmargin {6.5 if origin is not None else 5}",
        "set arrow from 24,graph 0 to 24,graph 1 nohead lc rgb '#888888' front",
        f"set key horizontal right top at screen 0.98,screen {1 - 30 / size[1]!r} "
        f"font ',9' samplen 2",
    ]
    every = max(1, math.ceil(days / 30))
    lines.append("set ytics (" + ", ".join(f"'{d + 1}' {days - 1 - d + 0.45}"
                                            for d in range(0, days, every)) + ")")
    k = 1
    for d in range(days):
        base = days - 1 - d
        for a, b in phases or []:
            lo, hi = max(a - t0 - 24.0 * d, 0.0), min(b - t0 - 24.0 * d, 48.0)
            if hi > lo:
                lines.append(f"set object {k} rect from {lo!r},{base} to {hi!r},{base + 0.95} "
                             f"fc rgb '{DARK_COLOUR}' fs solid 1.0 noborder behind")
                k += 1
    if origin is not None:
        # The day's light above the lines: white while light, black while dark.
        bar = "graph 1.012 to first {}, graph 1.045"
        lines.append(f"set object {k} rect from first 0, {bar.format(48)} fc rgb 'white' "
                     f"fs solid 1.0 border lc rgb 'black' lw 1 front noclip")
        k += 1
        for day in (0.0, 24.0):
            for lo, hi in light_bar(times, phases, ons, origin):
                lines.append(f"set object {k} rect from first {day + lo!r}, "
                             f"{bar.format(repr(day + hi))} fc rgb 'black' fs solid 1.0 "
                             f"border lc rgb 'black' front noclip")
                k += 1
        lines.append("set label 2 'light' at graph 0,graph 1.028 right offset -1,0")
    lines.append(f"plot {dark_key(phases)}{gq(data)} using 1:2:3 with filledcurves "
                 f"fc rgb '{LINE_COLOUR}' fs solid 0.8 noborder notitle")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- options

def parse_codes(value):
    try:
        return [int(c) for c in value.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{value}: expected whole numbers like 1,5,10") from None


def parse_size(value):
    m = re.fullmatch(r"(\d+)x(\d+)", value)
    if not m or not (100 <= int(m[1]) <= 10000 and 100 <= int(m[2]) <= 10000):
        raise argparse.ArgumentTypeError(f"{value}: expected WxH, 100 to 10000 pixels each")
    return int(m[1]), int(m[2])


def make_parser():
    parser = argparse.ArgumentParser(
        prog="plot", usage=USAGE, description=HELP.split("\n", 1)[0],
        epilog=HELP.split("\n", 1)[1].strip(), allow_abbrev=False,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("where", metavar="DIR",
                        help="a run directory, a sweep's folder or a sweep's summary.tsv")
    parser.add_argument("out", metavar="OUT", nargs="?",
                        help="the picture: a name ending in .png, .svg or .pdf")
    parser.add_argument("--codes", metavar="C1,C2,...", type=parse_codes,
                        help="only the columns of these output codes, in this order")
    parser.add_argument("--seed", metavar="SEED_DIR",
                        help="the seed of a found limit cycle (its Time.txt and Data.txt)")
    parser.add_argument("--model", metavar="NAME", help="the codes of NAME.ops in DIR")
    parser.add_argument("--size", metavar="WxH", type=parse_size, default=DEFAULT_SIZE,
                        help="the size in pixels (default 1200x900)")
    parser.add_argument("--actogram", action="store_true",
                        help="one output as an actogram, two days per line")
    parser.add_argument("--y", metavar="COL1,COL2,...", type=lambda v: v.split(","),
                        help="columns of summary.tsv, one panel each")
    parser.add_argument("--x", metavar="KEY", help="the scanned key on the x axis")
    return parser


def check_options(options, kind, where):
    """Options that the kind of DIR does not take are an error, not ignored."""
    given = {"--codes": options.codes is not None, "--seed": options.seed is not None,
             "--model": options.model is not None, "--actogram": options.actogram,
             "--y": options.y is not None, "--x": options.x is not None}
    if kind == "sweep" and options.actogram:
        raise RunError(f"--actogram draws one run, and {where} is a sweep's folder: give one "
                        f"of its variants, e.g. {os.path.join(where, '0001')}")
    allowed = {"run": ("--codes", "--seed", "--model", "--actogram"),
               "sweep": ("--codes",),
               "summary": ("--y", "--x")}[kind]
    what = {"run": f"{where} is a run directory",
            "sweep": f"{where} is a sweep's folder",
            "summary": f"{where} is a summary"}[kind]
    wrong = [name for name, used in given.items() if used and name not in allowed]
    if wrong:
        raise RunError(f"{', '.join(wrong)}: not an option here ({what}; it takes "
                        f"{', '.join(allowed)} and --size)")


def pick_panels(where, codes, columns, wanted):
    if not wanted:
        return list(range(columns))
    if codes is None:
        raise RunError(f"--codes: no .ops file in {where} names the columns (give --model)")
    missing = [c for c in wanted if c not in codes]
    if missing:
        raise RunError(f"--codes: output code {missing[0]} is not recorded in {where}")
    return [codes.index(c) for c in wanted]


def column_label(codes, c):
    return f"column {c + 1}" if codes is None else code_label(codes[c])


# ---------------------------------------------------------------- one run

def plot_run(where, out, options):
    times, rows = read_result(where)
    columns = max(len(r) for r in rows)
    if columns == 0:
        raise RunError(f"{where}: Data.txt has no columns")
    codes = output_codes(where, options.model, columns)
    panels = pick_panels(where, codes, columns, options.codes)

    message = ""
    message_file = os.path.join(where, "ReturnMsg.txt")
    if os.path.isfile(message_file):
        with open(message_file, encoding="latin-1") as f:
            message = f.read().strip()
    seed = None
    if message == CYCLE_FOUND:
        seed_dir = options.seed or os.path.join(where, ".inputs")
        if os.path.isfile(os.path.join(seed_dir, "Time.txt")):
            seed = read_result(seed_dir)
        elif options.seed:
            raise RunError(f"--seed {seed_dir}: no Time.txt there")
        else:
            print("plot: no seed found (give --seed SEED_DIR); drawing the cycle alone",
                  file=sys.stderr)
    elif options.seed:
        raise RunError(f"--seed: {where}/ReturnMsg.txt does not say '{CYCLE_FOUND}'")

    light = read_light(where, times)
    phases = dark_phases(times, light)
    name = os.path.basename(os.path.abspath(where))
    values = variant_values(where)
    first, last = times[0], times[-1]
    title = name + (f" ({values})" if values else "")
    title += f": {len(times)} rows, t = {first:g} to {last:g} h"
    if seed is not None:
        title += f", limit cycle of period {abs(last - first):g} h against its seed"
    elif message:
        title += f" ({message})"
    if phases is None and not os.path.isfile(os.path.join(where, "LD.txt")):
        title += ", no light schedule"

    with tempfile.TemporaryDirectory(prefix="quorvel_99-plot.") as tmp:
        data_file = os.path.join(tmp, "data")
        if options.actogram:
            column = panels[0]
            column_values = [r[column] if column < len(r) else math.nan for r in rows]
            title = f"{title}; {column_label(codes, column)}, two days per line"
            text = actogram_script(os.path.abspath(out), options.size, title, times,
                                   column_values, phases, lights_on(times, light), data_file)
            run_gnuplot(text, out)
            return out
        write_columns(data_file, times, rows)
        seed_files = None
        span = abs(last - first)
        xrange = (min(first, last), max(first, last))
        if seed is not None:
            # The difference at the seed's times: the search's mesh starts
            # from them, so the cycle has a row at each (else it is read
            # linearly between its rows).
            seed_times, seed_rows = seed
            order = sorted(range(len(times)), key=lambda r: times[r])
            cycle_times = [times[r] for r in order]
            cycle_columns = [[rows[r][c] if c < len(rows[r]) else math.nan for r in order]
                             for c in range(columns)]
            diff = [[interpolate(cycle_times, cycle_columns[c], t) - v
                     for c, v in enumerate(row[:columns])]
                    for t, row in zip(seed_times, seed_rows)]
            st = sorted(seed_times)
            seed_file, diff_file = os.path.join(tmp, "seed"), os.path.join(tmp, "diff")
            write_columns(seed_file, *seed)
            write_columns(diff_file, seed_times, diff)
            seed_files = (seed_file, diff_file)
            worst = max((abs(d) for row in diff for d in row if math.isfinite(d)), default=0)
            title += f" (largest |cycle - seed| {worst:.3g})"
            span = max(span, abs(st[-1] - st[0]))
            xrange = (min(xrange[0], st[0]), max(xrange[1], st[-1]))
        if xrange[0] == xrange[1]:
            xrange = (xrange[0] - 0.5, xrange[1] + 0.5)
        text = run_script(os.path.abspath(out), options.size, title,
                          [(c, column_label(codes, c), constant_value(rows, c)) for c in panels],
                          phases, data_file, seed_files, span, xrange)
        run_gnuplot(text, out)
    return out


# ---------------------------------------------------------------- a sweep

def plot_sweep(where, out, options):
    header, index = read_tsv(os.path.join(where, "index.tsv"))
    keys = header[3:] if len(header) > 3 else header[2:3]
    variants = []
    for row in index:
        d = os.path.join(where, row[0])
        exit_file = os.path.join(d, ".exit")
        if not os.path.isfile(exit_file):
            continue
        with open(exit_file) as f:
            if f.read().strip() != "0":
                continue
        times, rows = read_result(d)
        value = row[header.index(keys[0])] if keys else row[0]
        variants.append((row[0], value, times, rows, d, row[1]))
    if not variants:
        raise RunError(f"{where}: no variant has finished (tools/sweep run {where})")
    _, _, times0, rows0, dir0, model0 = variants[0]
    columns = max(len(r) for r in rows0)
    codes = output_codes(dir0, model0, columns)
    panels = pick_panels(dir0, codes, columns, options.codes)
    numeric = True
    try:
        numbers = [float(v[1]) for v in variants]
    except ValueError:
        numeric = False
    phases = None if "LD.txt" in keys else dark_phases(times0, read_light(dir0, times0))
    first = min(v[2][0] for v in variants)
    last = max(v[2][-1] for v in variants)
    scanned = keys[0] if keys else "variant"
    title = (f"{os.path.basename(os.path.abspath(where))}: {len(variants)} of {len(index)} "
             f"variants, coloured by {key_label(scanned)}")
    with tempfile.TemporaryDirectory(prefix="quorvel_99-plot.") as tmp:
        files = []
        for k, (_, _, times, rows, _, _) in enumerate(variants):
            path = os.path.join(tmp, f"v{k}")
            write_columns(path, times, rows)
            files.append(path)
        n = len(panels)
        lines = preamble(os.path.abspath(out), options.size) + [
            "set xlabel 'time (h)' offset 0,0.5",
            "set grid xtics lc rgb '#eeeeee'",
            f"set xrange [{first!r}:{last if last > first else first + 1!r}]",
        ]
        step = time_ticks(abs(last - first))
        if step:
            lines.append(f"set xtics {step}")
        lines += shading(phases)
        if numeric:
            low, high = min(numbers), max(numbers)
            lines += ["set palette defined (0 '#1f4e9c', 1 '#2e933c', 2 '#edae49', 3 '#d1495b')",
                      f"set cbrange [{low!r}:{high if high > low else low + 1!r}]",
                      f"set cblabel {gq(scanned)}"]
            # the colour box stands at the right edge, as high as the panels
            # (which start a line lower under the key of the dark phases)
            width, height = options.size
            below_key = 12 if phases else 0
            colour_box = (f"set colorbox user origin screen {1 - 92 / width!r},"
                          f"screen {52 / height!r} size screen {14 / width!r},"
                          f"screen {1 - (110 + below_key) / height!r}")
            lines.append(multiplot(n, title, options.size, right=13, top=5 if phases else 4))
        else:
            lines.append(multiplot(n, title, options.size, top=5 if phases else 4))
        for p, column in enumerate(panels):
            lines.append(f"set ylabel "
                         f"{gq_lines(column_label(codes, column), label_width(n, options.size))}")
            lines.append(colour_box if numeric and p == 0 else "unset colorbox")
            constant = constant_value([r for v in variants for r in v[3]], column)
            if constant is not None:
                lines += note_panel(constant)
            items = []
            for k, path in enumerate(files):
                if numeric:
                    colour = f"lc palette cb {numbers[k]!r}"
                    key = "notitle"
                else:
                    colour = f"lc rgb '{COLOURS[k % len(COLOURS)]}'"
                    value = variants[k][1]
                    key = (f"title {gq(os.path.basename(value))}" if p == 0 and k < 12
                           else "notitle")
                items.append(f"{gq(path)} using 1:{column + 2} with lines lw 1 {colour} {key}")
            if constant is not None and math.isnan(constant):
                items = ["NaN notitle"]
            lines.append("plot " + ", ".join(items))
            if constant is not None:
                lines += ["unset label 1", "set autoscale y"]
        # the dark phases' key above the panels, out of the curves' way
        if phases:
            lines += ["unset colorbox"] + figure_key(options.size,
                                                     [dark_key(phases).rstrip(", ")])
        lines.append("unset multiplot")
        run_gnuplot("\n".join(lines) + "\n", out)
    return out


# ---------------------------------------------------------------- a summary

def plot_summary(path, out, options):
    header, rows = read_tsv(path)
    if "status" not in header or header[0] != "dir":
        raise RunError(f"{path}: not a summary of tools/sweep (no dir and status columns)")
    keys = header[3:header.index("status")] or ["tmax"]
    x = options.x or keys[0]
    if x not in header:
        raise RunError(f"--x {x}: no such column in {path} (keys: {', '.join(keys)})")
    if options.y:
        ys = options.y
        for y in ys:
            if y not in header:
                raise RunError(f"--y {y}: no such column in {path}")
    else:
        ys = []
        for name in header:
            m = re.fullmatch(r"code(-?\d+)_period", name)
            column = header.index(name)
            if m and any(len(r) > column and r[column] for r in rows):
                ys = [name] + ([f"code{m[1]}_phase"] if f"code{m[1]}_phase" in header else [])
                break
        if not ys:
            raise RunError(f"{path}: no period column with a value (tools/sweep summary "
                            f"writes them for runs that oscillate)")
    others = [k for k in keys if k != x]

    def num(text):
        try:
            return float(text)
        except ValueError:
            return None
    xs = [num(r[header.index(x)]) if len(r) > header.index(x) else None for r in rows]
    if all(v is None for v in xs):
        raise RunError(f"--x {x}: its values are not numbers")
    known = [v for v in xs if v is not None]
    low, high = min(known), max(known)
    pad = 0.03 * (high - low) if high > low else 0.5
    groups = {}
    for r, xv in zip(rows, xs):
        if xv is None:
            continue
        label = ", ".join(f"{k}={r[header.index(k)]}" for k in others)
        groups.setdefault(label, []).append((xv, r))
    n = len(ys)
    title = (f"{os.path.basename(os.path.dirname(os.path.abspath(path)))}: "
             f"{', '.join(without_unit(summary_label(y)) for y in ys)} against "
             f"{without_unit(key_label(x))}")
    with tempfile.TemporaryDirectory(prefix="quorvel_99-plot.") as tmp:
        lines = preamble(os.path.abspath(out), options.size) + [
            f"set xlabel {gq(key_label(x))} offset 0,0.5", "set grid",
            f"set xrange [{low - pad!r}:{high + pad!r}]",
            multiplot(n, title, options.size),
        ]
        for p, y in enumerate(ys):
            m = re.fullmatch(r"code(-?\d+)_\w+", y)
            flag = f"code{m[1]}_entrained" if m else None
            flag = flag if flag in header else None
            items = []
            for g, (label, members) in enumerate(sorted(groups.items())):
                keyed = p == 0 and g == 0
                data = os.path.join(tmp, f"p{p}g{g}")
                with open(data, "w") as f:
                    for xv, r in sorted(members, key=lambda m: m[0]):
                        yv = num(r[header.index(y)]) if len(r) > header.index(y) else None
                        yes = flag is not None and len(r) > header.index(flag) and \
                            r[header.index(flag)] == "yes"
                        f.write(f"{xv!r} {'NaN' if yv is None else repr(yv)} "
                                f"{1 if yes else 0}\n")
                colour = COLOURS[g % len(COLOURS)]
                key = f"title {gq(label)}" if label and p == 0 else "notitle"
                items.append(f"{gq(data)} using 1:2 with lines lw 1 lc rgb '{colour}' {key}")
                if flag:
                    items.append(f"{gq(data)} using 1:($3 > 0 ? $2 : NaN) with points pt 7 "
                                 f"ps 1 lc rgb '{colour}' "
                                 f"{'title ' + gq('entrained') if keyed else 'notitle'}")
                    items.append(f"{gq(data)} using 1:($3 > 0 ? NaN : $2) with points pt 6 "
                                 f"ps 1 lc rgb '{colour}' "
                                 f"{'title ' + gq('not entrained') if keyed else 'notitle'}")
                else:
                    items.append(f"{gq(data)} using 1:2 with points pt 7 ps 0.8 "
                                 f"lc rgb '{colour}' notitle")
            lines.append(f"set ylabel {gq(summary_label(y))}")
            lines.append("plot " + ", ".join(items))
        lines.append("unset multiplot")
        run_gnuplot("\n".join(lines) + "\n", out)
    return out


class _Options:
    """The options of one picture, as tools/plot's command line gives them."""

    def __init__(self, codes=None, seed=None, model=None, size=DEFAULT_SIZE, actogram=False,
                 x=None, y=None):
        self.codes = None if codes is None else [int(c) for c in codes]
        self.seed = None if seed is None else os.fspath(seed)
        self.model = model
        self.size = tuple(size)
        self.actogram = bool(actogram)
        self.x = x
        self.y = None if y is None else list(y)


def _kind(where):
    """What where is: a summary, a sweep's folder or a run directory."""
    if os.path.isfile(where):
        return "summary"
    if os.path.isfile(os.path.join(where, "index.tsv")) and \
            not os.path.isfile(os.path.join(where, "Time.txt")):
        return "sweep"
    return "run"


def draw(where, out=None, *, codes=None, seed=None, model=None, size=DEFAULT_SIZE,
         actogram=False, x=None, y=None):
    """The picture of a run directory, a sweep's folder or a sweep's summary.tsv.

    As ``tools/plot WHERE [OUT] ...``: out defaults to WHERE/plot.png (a
    summary's: summary.png beside it); options that WHERE's kind does not
    take are an error. Returns the picture's path; raises quorvel.RunError.
    """
    options = _Options(codes, seed, model, size, actogram, x, y)
    where = os.fspath(where)
    if shutil.which("gnuplot") is None:
        raise RunError("gnuplot is not installed; tools/install-deps installs it "
                       "(the Debian package gnuplot-nox)")
    if not os.path.isdir(where) and not os.path.isfile(where):
        raise RunError(f"{where}: not a directory")
    kind = _kind(where)
    check_options(options, kind, where)
    if out is None:
        out = os.path.join(os.path.dirname(where) if kind == "summary" else where,
                           "summary.png" if kind == "summary" else "plot.png")
    out = os.fspath(out)
    if os.path.splitext(out)[1].lower() not in FORMATS:
        raise RunError(f"{out}: the picture's name must end in .png, .svg or .pdf")
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        raise RunError(f"{out}: the folder {folder} does not exist")
    plot = {"summary": plot_summary, "sweep": plot_sweep, "run": plot_run}[kind]
    return plot(where, out, options)


def run(result_or_dir, out=None, *, codes=None, seed=None, model=None, size=DEFAULT_SIZE,
        actogram=False, name="result"):
    """The picture of one run: a run directory, or a quorvel.Result in memory.

    A Result is drawn as its run directory would be (its output codes name
    the panels, its light the dark phases), titled ``name``; it needs out.
    seed is the seed of a found limit cycle: a directory holding its Time.txt
    and Data.txt, or a Result. Returns the picture's path.
    """
    options = dict(codes=codes, model=model, size=size, actogram=actogram)
    if not isinstance(result_or_dir, Result) and not isinstance(seed, Result):
        if isinstance(result_or_dir, (str, os.PathLike)) and \
                os.path.isfile(os.fspath(result_or_dir)):
            raise RunError(f"{os.fspath(result_or_dir)}: not a run directory")
        if _kind(os.fspath(result_or_dir)) == "sweep":
            raise RunError(f"{os.fspath(result_or_dir)}: a sweep's folder (quorvel.plot.sweep "
                           f"draws it), not a run directory")
        return draw(result_or_dir, out, seed=seed, **options)
    if out is None and isinstance(result_or_dir, Result):
        raise RunError("out: a Result in memory needs the picture's name")
    with tempfile.TemporaryDirectory(prefix="quorvel_99-plot.") as tmp:
        where = result_or_dir
        if isinstance(result_or_dir, Result):
            where = os.path.join(tmp, os.path.basename(name) or "result")
            _write_run(result_or_dir, where, "result")
            options["model"] = "result"
        if isinstance(seed, Result):
            seed_dir = os.path.join(tmp, ".seed")
            os.makedirs(seed_dir)
            seed.write_dir(seed_dir)
            seed = seed_dir
        try:
            return draw(where, out, seed=seed, **options)
        except RunError as e:
            if where is result_or_dir:
                raise
            # name the result, not its scratch copy
            raise RunError(str(e).replace(where, name)) from None


def _write_run(result, where, model):
    """result's files in where, and the .ops file that names its columns."""
    os.makedirs(where)
    result.write_dir(where)
    with open(os.path.join(where, model + ".ops"), "w") as f:
        f.write(" ".join(str(c) for c in result.codes) + "\n")


def sweep(folder, out=None, *, codes=None, size=DEFAULT_SIZE):
    """Every finished variant of a sweep's folder, overlaid; out defaults to
    FOLDER/plot.png. Returns the picture's path."""
    if not os.path.isfile(os.path.join(os.fspath(folder), "index.tsv")):
        raise RunError(f"{os.fspath(folder)}: not a sweep's folder (no index.tsv)")
    return draw(folder, out, codes=codes, size=size)


def summary(path, out=None, *, x=None, y=None, size=DEFAULT_SIZE):
    """Columns of a sweep's summary.tsv against a scanned key; out defaults to
    summary.png beside it. Returns the picture's path."""
    if not os.path.isfile(os.fspath(path)):
        raise RunError(f"{os.fspath(path)}: not a summary (tools/sweep summary writes one)")
    return draw(path, out, x=x, y=y, size=size)


def main(argv=None):
    args = make_parser().parse_intermixed_args(argv)
    try:
        out = draw(args.where, args.out, codes=args.codes, seed=args.seed, model=args.model,
                   size=args.size, actogram=args.actogram, x=args.x, y=args.y)
    except RunError as e:
        print(f"plot: {e}", file=sys.stderr)
        return 2
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
