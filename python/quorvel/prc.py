"""The phase-response curve of the model to light pulses, computed in memory;
the command tools/prc (``python3 -m quorvel.prc``).

    import quorvel, quorvel.prc
    inputs = quorvel.Inputs.from_dir("examples/lightdark")
    prc = quorvel.prc.curve(inputs, step=2)      # a quorvel.prc.Curve
    prc.tau, prc.ct0, prc.rows                   # rows: ct, start, shift, peak, free

The protocol: the inputs' states settle over ``settle`` days in constant
darkness (no light schedule, temperature or perturbations), recording the
states; from the last row on, an unpulsed run in darkness gives tau (the mean
peak-to-peak time of the marker over the whole run) and CT 0 (its first
peak); circadian time runs at 24/tau circadian hours per hour. Then one run
per pulse: ``pulse`` hours of light ``light`` from CT 0, step, 2 step, ...
(circadian hours), dark before and after, every run as long as the free one.
The shift of a pulse is (free - peak) 24 / tau in circadian hours, advances
positive, wrapped to (-12, 12], where peak is the pulsed run's marker peak
nearest start + ``after`` tau and free the unpulsed run's nearest the same
time.

Peaks as in quorvel.rhythm: rows standing out by a tenth of the column's
range over the run, one per excursion above its mean, refined by the cubic
through four rows around each. The rows are taken as the run's files hold
them (times and values to six decimals, the settled state as Data.txt's last
row), so that the curve is the same whether computed in memory, from kept
working directories or from runs on a cluster.
"""

import argparse
import dataclasses
import math
import os
import shutil
import subprocess
import sys
import tempfile
from typing import List, Tuple

import numpy as np

from quorvel import rhythm
from quorvel._core import OUTPUT_CODES
from quorvel._text import write_replacing
from quorvel.errors import RunError
from quorvel.inputs import Inputs
from quorvel.simulation import simulate, simulate_many

MAX_PULSES = 2400
MAX_PULSE_HOURS = 24.0
MAX_SETTLE_DAYS = 1000.0
MAX_AFTER_CYCLES = 100
PROBE_HOURS = 5 * 24.0          # the first tau, which fixes the runs' length
COLUMNS = ("ct", "start", "shift", "peak", "free")

# The states' output codes, in the order of the states (y1..y12).
STATE_CODES = sorted((c for c, d in OUTPUT_CODES.items() if d.startswith("state y")),
                     key=lambda c: int(OUTPUT_CODES[c][len("state y"):]))


@dataclasses.dataclass
class Curve:
    """A phase-response curve: ``rows`` of COLUMNS (ct and start of each pulse,
    its shift in circadian hours, the pulsed and the free peak), with tau,
    CT 0 and the protocol that made it.

    ``text(source)`` is prc.tsv's text: the header comments, the column names
    and one line per pulse.
    """

    rows: List[Tuple[float, float, float, float, float]]
    tau: float
    ct0: float
    free_peaks: int
    tmax: float
    marker: int
    pulse: float
    light: float
    step: float
    settle: float
    after: int
    model: str = "clock"

    @property
    def marker_name(self):
        return rhythm.code_name(self.marker)

    def table(self):
        """The rows as a numpy array, one column per entry of COLUMNS."""
        return np.array(self.rows, float).reshape(len(self.rows), len(COLUMNS))

    def header(self, source=None):
        """The comment lines of prc.tsv; source names the template."""
        what = f"phase-response curve of {source}" if source else "phase-response curve"
        return [
            f"# {what} (model {self.model})",
            f"# pulse {self.pulse:g} h of light {self.light:g} every {self.step:g} "
            f"circadian h; settled {self.settle:g} days in darkness; marker code {self.marker} "
            f"({self.marker_name})",
            f"# tau {self.tau:.4f} h, CT 0 at {self.ct0:.4f} h of the free run "
            f"({self.free_peaks} peaks); shift of the marker peak nearest start + {self.after} "
            f"tau, circadian h, advances positive; every run tmax {self.tmax:g} h",
        ]

    def lines(self):
        """The table's lines: the column names, then one per pulse."""
        return ["\t".join(COLUMNS)] + [
            f"{ct:g}\t{start:.4f}\t{shift:.4f}\t{peak:.4f}\t{free:.4f}"
            for ct, start, shift, peak, free in self.rows]

    def text(self, source=None):
        return "\n".join(self.header(source) + self.lines()) + "\n"

    def title(self):
        return (f"Phase-response curve: {self.pulse:g} h pulses of light {self.light:g}, "
                f"tau {self.tau:.2f} h (marker {self.marker_name}, shift after "
                f"{self.after} cycles)")


def _bounded(name, value, low, strict=True, high=None, whole=False):
    """value as a number (int when whole) within its bounds, else RunError naming
    the option, the value and the bounds."""
    try:
        x = int(value) if whole else float(value)
    except (TypeError, ValueError, OverflowError):
        x = math.nan
    if whole and isinstance(value, float) and value != x:
        x = math.nan
    ok = math.isfinite(x) and (low is None or (x > low if strict else x >= low)) and \
        (high is None or x <= high)
    if not ok:
        need = "a whole number" if whole else "a number"
        if low is not None:
            need += f" {'above' if strict else 'of at least'} {low:g}"
        if high is not None:
            need += f"{' and' if low is not None else ''} at most {high:g}"
        raise RunError(f"{name} {str(value)[:40]}: expected {need}")
    return x


def check_step(step, text=None):
    """The number of pulses of a step (circadian hours), refused past MAX_PULSES."""
    text = f"{step:g}" if text is None else text
    step = _bounded("--step", text if isinstance(step, str) else step, 0)
    if step > 24:
        raise RunError(f"--step {text}: expected at most 24 circadian hours")
    pulses = 24.0 / step
    if pulses - 1e-9 > MAX_PULSES:
        count = f"{pulses:.6g} pulses, more than" if pulses < 1e300 else "more pulses than"
        raise RunError(f"--step {text}: {count} {MAX_PULSES}; give --step "
                       f"{24 / MAX_PULSES:g} or more")
    return max(1, math.ceil(24.0 / step - 1e-9))


# Below this magnitude x * 1e6 and its rounding error are exact integers'
# neighbours (Dekker's product); larger values take the text.
_FAST_FILES_LIMIT = 2.0 ** 31


def as_files(values):
    """values (a numpy array) as the result files hold them: each written with
    "%f" (six decimals) and read back.

    "%f" rounds the exact binary value to the nearest multiple of 1e-6, ties
    to even; reading n / 1e6 back is the IEEE quotient of two exact numbers,
    correctly rounded as the reader rounds the text. So the value is
    rint(x * 1e6) / 1e6 with the product's rounding error (Dekker, 1971)
    deciding where the rounded product fell exactly on a half: the same
    numbers as the text, without it.
    """
    values = np.asarray(values, float)
    x = values.ravel()
    out = np.empty_like(x)
    fast = np.abs(x) < _FAST_FILES_LIMIT       # (NaN and infinities take the text)
    v = x[fast]
    p = v * 1e6
    c = v * 134217729.0                       # Veltkamp's split of v into two halves
    high = c - (c - v)
    error = (high * 1e6 - p) + (v - high) * 1e6   # v * 1e6 - p, exactly
    n = np.rint(p)
    half = p - n                              # exact: p and n are neighbours
    n[(half == 0.5) & (error > 0)] += 1.0
    n[(half == -0.5) & (error < 0)] -= 1.0
    out[fast] = n / 1e6
    slow = ~fast
    if slow.any():
        text = " ".join(map("{:f}".format, x[slow].tolist()))
        out[slow] = np.array(text.split(), dtype=float)
    return out.reshape(values.shape)


def marker_peaks(result, marker, what="the run"):
    """The interpolated peak times of the marker (the result's first column),
    from the rows as the run's files hold them."""
    return _peaks(as_files(result.time), as_files(result.data[:, 0]), marker, what)


def _peaks(times, column, marker, what):
    run = rhythm.Run(times, column[:, None])
    column = run.data[:, 0]
    finite = column[np.isfinite(column)]
    if len(finite) == 0:
        raise RunError(f"{what}: marker code {marker} has no finite value")
    peaks, _ = rhythm.extrema(run.times, column,
                              prominence=rhythm.MIN_PROMINENCE * (finite.max() - finite.min()),
                              level=float(finite.mean()))
    return peaks


def wrap(shift):
    """Into (-12, 12]."""
    return shift - 24.0 * math.ceil((shift - 12.0) / 24.0)


def pulse_schedule(start, pulse, light):
    """LD.txt's rows of one pulse: dark from 0, light from start, dark after."""
    return np.array([[0.0, 0.0], [start, light], [start + pulse, 0.0]])


def dark(inputs, codes, states=None):
    """inputs in constant darkness without temperature, perturbations or seed,
    recording codes, from states when given."""
    changes = dict(ld=None, temp=None, vern=None, pmpt=None, stpt=None, seed_time=None,
                   seed_data=None, codes=list(codes))
    if states is not None:
        changes["states"] = np.asarray(states, float)
    return inputs.copy(**changes)


def curve(inputs, pulse=1.0, light=1.0, step=1.0, marker=None, settle=10.0, after=8,
          model="clock", threads=None, keep=None, pulse_runs=None):
    """The phase-response curve of inputs (a quorvel.Inputs) to light pulses.

    pulse: hours of light per pulse (at most 24); light: its value; step:
    circadian hours between the pulses' starts (24/step pulses, at most
    2400); marker: the output code whose peaks are timed (default the
    inputs' first code); settle: days of darkness before (at most 1000);
    after: cycles after the pulse at which the shift is read (at most 100).
    The runs are simulate and simulate_many in memory (``threads`` C++
    threads; all cores when None). keep: a directory that receives every
    run as a working directory (settle/, free/, pulses/pulse-NNN/: the
    inputs and the result files); none is written without it.
    pulse_runs: a function given the pulse runs' inputs and tmax that
    returns their results (times and marker column) in order, for another
    engine (tools/prc --slurm); None runs them in memory.

    Returns a Curve; a run that fails raises quorvel.RunError.
    """
    pulse = _bounded("--pulse", pulse, 0, high=MAX_PULSE_HOURS)
    light = _bounded("--light", light, None)
    count = check_step(step)
    settle = _bounded("--settle", settle, 0, high=MAX_SETTLE_DAYS)
    after = _bounded("--after", after, 1, strict=False, high=MAX_AFTER_CYCLES, whole=True)
    if inputs.settings.get("solver", "").strip() == "bvp4c":
        raise RunError("Settings.txt: solver=bvp4c searches a cycle; the curve needs an "
                       "initial-value method")
    if marker is None:
        if not inputs.codes:
            raise RunError("the inputs name no output code; give a marker code")
        marker = inputs.codes[0]
    marker = int(marker)
    name = rhythm.code_name(marker)

    # Settle in darkness; the last row holds the states (as Data.txt does).
    settle_inputs = dark(inputs, STATE_CODES)
    settled = _run(settle_inputs, 24.0 * settle, model, keep, "settle")
    state = as_files(settled.data[-1])

    # A first tau from the marker over PROBE_HOURS fixes the length of every
    # later run: CT 0 within a cycle, the last pulse within another, `after`
    # cycles more and two for the peak nearest the target.
    marked = dark(inputs, [marker], state)
    first = marker_peaks(_run(marked, PROBE_HOURS, model), marker, "the probe run")
    if len(first) < 3:
        raise RunError(f"marker code {marker} ({name}) does not oscillate in constant "
                       f"darkness after the settling ({len(first)} peaks in 5 days)")
    tau0 = (first[-1] - first[0]) / (len(first) - 1)
    tmax = math.ceil(((after + 4) * tau0 + pulse) * 10) / 10

    free_peaks = marker_peaks(_run(marked, tmax, model, keep, "free"), marker, "the free run")
    if len(free_peaks) < 3:
        raise RunError(f"the free run: marker code {marker} has {len(free_peaks)} peaks; "
                       f"too few for tau")
    tau = (free_peaks[-1] - free_peaks[0]) / (len(free_peaks) - 1)
    ct0 = free_peaks[0]

    cts = [k * step for k in range(count)]
    starts = [ct0 + ct * tau / 24.0 for ct in cts]
    pulsed = [marked.copy(ld=pulse_schedule(s, pulse, light)) for s in starts]
    width = max(3, len(str(count)))
    labels = [f"pulse-{str(k).zfill(width)}" for k in range(1, count + 1)]
    if pulse_runs is not None:
        found = [_peaks(t, y, marker, label) for (t, y), label in
                 zip(pulse_runs(pulsed, tmax), labels)]
    else:
        done = simulate_many([(p, tmax) for p in pulsed], threads, model)
        found = []
        for result, label, p in zip(done, labels, pulsed):
            if isinstance(result, Exception):
                raise RunError(f"{label}: {result}")
            if keep is not None:
                _keep(keep, os.path.join("pulses", label), p, result, model)
            found.append(marker_peaks(result, marker, label))

    rows = []
    for ct, start, peaks, label in zip(cts, starts, found, labels):
        target = start + after * tau
        if len(peaks) == 0:
            raise RunError(f"{label}: the marker has no peak after the pulse")
        peak = peaks[np.argmin(np.abs(peaks - target))]
        reference = free_peaks[np.argmin(np.abs(free_peaks - target))]
        rows.append((ct, start, wrap((reference - peak) * 24.0 / tau), peak, reference))
    return Curve(rows, tau, ct0, len(free_peaks), tmax, marker, pulse, light, step, settle,
                 after, model)


def _run(inputs, tmax, model, keep=None, label=None):
    try:
        result = simulate(inputs, tmax, model)
    except RunError as e:
        raise RunError(f"the {label or 'probe'} run: {e}") from None
    if keep is not None and label is not None:
        _keep(keep, label, inputs, result, model)
    return result


def _keep(keep, label, inputs, result, model):
    where = os.path.join(keep, label)
    os.makedirs(where, exist_ok=True)
    inputs.write_dir(where, model)
    result.write_dir(where)


# ---------------------------------------------------------------- the picture

def _gnuplot_string(text):
    """A gnuplot string of any text."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def draw(prc, png):
    """png: the shifts against CT (gnuplot), the CT 0 point repeated at CT 24."""
    if shutil.which("gnuplot") is None:
        raise RunError("gnuplot is not installed; tools/install-deps installs it "
                       "(the Debian package gnuplot-nox)")
    png = os.path.abspath(png)
    points = [(r[0], r[2]) for r in prc.rows]
    closed = points + [(points[0][0] + 24.0, points[0][1])]
    script = "\n".join([
        "$curve << EOD", *(f"{ct!r} {shift!r}" for ct, shift in closed), "EOD",
        "set terminal pngcairo noenhanced size 900,600 font ',10'",
        f"set output {_gnuplot_string(png)}",
        f"set title {_gnuplot_string(prc.title())}",
        "set xlabel 'circadian time of the pulse start (CT h; CT 0 = marker peak)'",
        "set ylabel 'phase shift (circadian h; advance > 0)'",
        "set xrange [0:24]", "set xtics 0,3,24", "set grid",
        "set key off",
        "set arrow from 0,0 to 24,0 nohead lc rgb '#888888'",
        # CT 24 is CT 0 again: an open point closes the curve.
        f"plot $curve using 1:2 with lines lw 2 lc rgb '#1f4e9c', "
        f"$curve every ::0::{len(points) - 1} using 1:2 with points pt 7 ps 1 lc rgb '#1f4e9c', "
        f"$curve every ::{len(points)}::{len(points)} using 1:2 with points pt 6 ps 1.2 "
        f"lc rgb '#1f4e9c'",
    ]) + "\n"
    done = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True)
    if done.returncode != 0 or not os.path.isfile(png):
        lines = (done.stderr.strip() or "no picture written").splitlines()
        raise RunError(f"gnuplot failed: {lines[-1]}")


# ---------------------------------------------------------------- the command

RUN_INPUTS = ("Settings.txt", "Params.txt", "States.txt")


def template_model(template, given):
    """The model name of a template: given, else run.args' --model, else the
    one .ops file's."""
    if given:
        name = given
    else:
        args_file = os.path.join(template, "run.args")
        words = open(args_file).read().split() if os.path.isfile(args_file) else []
        name = words[words.index("--model") + 1] if "--model" in words[:-1] else None
        if name is None:
            found = sorted(f[:-4] for f in os.listdir(template) if f.endswith(".ops"))
            if len(found) != 1:
                raise RunError(f"{template}: give --model NAME (the template has "
                               f"{len(found)} .ops files)")
            name = found[0]
    if "/" in name or not os.path.isfile(os.path.join(template, name + ".ops")):
        raise RunError(f"--model {name}: the template has no {name}.ops")
    return name


def template_inputs(template, model, scratch):
    """The inputs of a template that the curve uses (Settings.txt, Params.txt,
    States.txt and MODEL.ops; its schedules and perturbations are not read),
    through a copy of those files in the empty directory scratch."""
    for name in RUN_INPUTS:
        if not os.path.isfile(os.path.join(template, name)):
            raise RunError(f"{template}: the template has no {name}")
    for name in RUN_INPUTS + (model + ".ops",):
        shutil.copyfile(os.path.join(template, name), os.path.join(scratch, name))
    return Inputs.from_dir(scratch, model)


def _slurm_runs(out, model, sbatch, program):
    """The pulse runs as a sweep on a Slurm cluster (tools/sweep make, then
    slurm --wait): the results' times and marker column from their files."""
    # tools/prc names the checkout's tools/sweep (the package may be installed
    # apart from it).
    sweep = os.environ.get("QV_SWEEP")
    if not sweep:
        raise RunError("--slurm runs the pulses through tools/sweep: start the curve as "
                       "tools/prc (which names it in QV_SWEEP)")

    def run(pulsed, tmax):
        template = os.path.join(out, "template")
        os.makedirs(template)
        pulsed[0].copy(ld=None).write_dir(template, model)
        folder = os.path.join(out, "schedules")
        os.makedirs(folder)
        width = max(3, len(str(len(pulsed))))
        schedules = []
        for k, p in enumerate(pulsed, 1):
            path = os.path.join(folder, f"pulse-{str(k).zfill(width)}.txt")
            (_, _), (start, light), (end, _) = p.ld
            with open(path, "w") as f:
                f.write(f"0 0\n{float(start)!r} {float(light)!r}\n{float(end)!r} 0\n")
            schedules.append(path)
        pulses = os.path.join(out, "pulses")
        env = dict(os.environ, QUORVEL_99=program) if program else None
        make = [sweep, "make", template, pulses, "--model", model, "--tmax", f"{tmax!r}",
                "LD.txt=" + ",".join(schedules)]
        for command in (make, [sweep, "slurm", pulses, "--wait"] + sbatch):
            done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                lines = done.stderr.strip().splitlines() or ["no message"]
                raise RunError(f"tools/sweep {command[1]} {pulses}: {lines[-1]}")
        with open(os.path.join(pulses, "index.tsv")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[1:]]
        found = []
        for row in rows:
            r = rhythm.read_run(os.path.join(pulses, row[0]), model)
            found.append((r.times, r.data[:, 0]))
        return found
    return run


def threads_of(text):
    """-j N (threads) or -j P% (that share of the cores this process may use)."""
    if text.endswith("%"):
        share = _bounded("-j", text[:-1], 1, strict=False, whole=True, high=100)
        return max(1, len(os.sched_getaffinity(0)) * share // 100)
    return _bounded("-j", text, 1, strict=False, whole=True, high=1024)


def main(argv=None):
    """tools/prc TEMPLATE_DIR OUT [--pulse H] [--light V] [--step H] ..."""
    p = argparse.ArgumentParser(
        prog="prc",
        usage="tools/prc TEMPLATE_DIR OUT [--pulse H] [--light V] [--step H] [--marker CODE]\n"
              "                 [--settle DAYS] [--after CYCLES] [--model NAME] [-j N] "
              "[--keep]\n                 [--slurm [SBATCH_OPTION...]]",
        description="The phase-response curve of a model to light pulses, in memory:\n"
                    "OUT/prc.tsv and OUT/prc.png. See the README, \"Rhythms\".",
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=_EPILOG)
    p.add_argument("template", metavar="TEMPLATE_DIR",
                   help="a working directory ready for one run (Settings.txt of an "
                        "initial-value method, Params.txt, States.txt, NAME.ops)")
    p.add_argument("out", metavar="OUT", help="a new (or empty) directory for the results")
    p.add_argument("--pulse", default="1", metavar="H", help="hours of light per pulse (1)")
    p.add_argument("--light", default="1", metavar="V", help="the pulse's light value (1)")
    p.add_argument("--step", default="1", metavar="H",
                   help="circadian hours between the pulses' starts (1)")
    p.add_argument("--marker", default=None, metavar="CODE",
                   help="the output code timed (default the template's first)")
    p.add_argument("--settle", default="10", metavar="DAYS", help="days of darkness first (10)")
    p.add_argument("--after", default="8", metavar="CYCLES",
                   help="cycles after the pulse at which the shift is read (8)")
    p.add_argument("--model", default=None, metavar="NAME",
                   help="the template's model name (default its one .ops file's)")
    p.add_argument("-j", "--jobs", default=None, metavar="N",
                   help="threads for the pulse runs, or P%% of the cores (default all cores)")
    p.add_argument("--keep", action="store_true",
                   help="keep every run as a working directory: OUT/settle, OUT/free, "
                        "OUT/pulses/pulse-NNN")
    p.add_argument("--slurm", nargs=argparse.REMAINDER, default=None, metavar="SBATCH_OPTION",
                   help="run the pulses as a Slurm job array (tools/sweep slurm --wait), the "
                        "words after it going to sbatch")
    args = p.parse_args(argv)
    try:
        return _prc(args)
    except RunError as e:
        print(f"prc: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"prc: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 1


def _prc(args):
    # Every option checked before anything is made.
    pulse = _bounded("--pulse", args.pulse, 0, high=MAX_PULSE_HOURS)
    light = _bounded("--light", args.light, None)
    step = _bounded("--step", args.step, 0)
    check_step(step, args.step)
    marker = None if args.marker is None else \
        _bounded("--marker", args.marker, 1, strict=False, whole=True)
    settle = _bounded("--settle", args.settle, 0, high=MAX_SETTLE_DAYS)
    after = _bounded("--after", args.after, 1, strict=False, whole=True, high=MAX_AFTER_CYCLES)
    threads = None if args.jobs is None else threads_of(args.jobs)
    template, out = args.template, args.out
    if not os.path.isdir(template):
        raise RunError(f"{template}: the template is not a directory")
    model = template_model(template, args.model)
    for name in RUN_INPUTS:
        if not os.path.isfile(os.path.join(template, name)):
            raise RunError(f"{template}: the template has no {name}")
    with tempfile.TemporaryDirectory(prefix="quorvel-prc.") as scratch:
        inputs = template_inputs(template, model, scratch)
    if inputs.settings.get("solver", "").strip() == "bvp4c":
        raise RunError(f"{template}/Settings.txt: solver=bvp4c searches a cycle; the curve "
                       f"needs an initial-value method")
    if marker is None and not inputs.codes:
        raise RunError(f"{template}/{model}.ops names no output code; give --marker CODE")
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        raise RunError(f"{out}: exists already; give a new directory")
    pulse_runs = None
    if args.slurm is not None:
        pulse_runs = _slurm_runs(out, model, args.slurm, os.environ.get("QUORVEL_99"))
    os.makedirs(out, exist_ok=True)
    prc = curve(inputs, pulse, light, step, marker, settle, after, model, threads,
                keep=out if args.keep else None, pulse_runs=pulse_runs)
    text = prc.text(os.path.abspath(template))
    tsv = os.path.join(out, "prc.tsv")
    write_replacing(tsv, text)
    if shutil.which("gnuplot") is None:
        raise RunError(f"gnuplot is not installed; tools/install-deps installs it (the "
                       f"Debian package gnuplot-nox); {tsv} is written, prc.png is not")
    draw(prc, os.path.join(out, "prc.png"))
    print("\n".join(prc.header()[1:] + prc.lines()))
    print(tsv)
    return 0


_EPILOG = """\
In OUT:
  prc.tsv   per pulse: ct (its circadian start), start (h of the run), shift,
            peak (the pulse run's marker peak nearest to start + CYCLES tau,
            default 8 cycles) and free (the free run's peak nearest to the
            same time). shift = (free - peak) 24 / tau, circadian hours,
            advances positive, wrapped to (-12, 12]. The settings, tau and CT
            0 are in the header comments.
  prc.png   the curve (gnuplot), with the pulse and tau in the title.
  with --keep: settle/ (DAYS days in constant darkness from the template's
            States.txt, recording the twelve states), free/ (the unpulsed
            run from the settled state), pulses/pulse-NNN/ (one run per
            pulse), each a working directory with its inputs and results.

The protocol: the template's states settle over DAYS days (default 10) in
constant darkness (its light schedule and perturbation files are not used).
tau is the mean peak-to-peak time of the marker column over the unpulsed run,
CT 0 its first peak; circadian time runs at 24/tau circadian hours per hour.
One run per pulse: H hours (default 1) of light value V (default 1) starting
at CT 0, STEP, 2 STEP, ... (circadian hours, default 1), dark before and
after, every run as long as the free run. The runs are computed in memory on
all cores (-j N threads); with --slurm the pulses run as a tools/sweep job
array on the cluster (OUT/template, OUT/schedules, OUT/pulses).

Peaks as in tools/rhythm: rows standing out by a tenth of the column's range
over the run, one per excursion above its mean, refined by the cubic through
four rows around each.
"""


if __name__ == "__main__":
    sys.exit(main())
