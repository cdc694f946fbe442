"""summary: one line per variant in OUT/summary.tsv: its values, exit status,
ReturnMsg.txt, row count, last row and the rhythm of its recorded codes.

Each variant's result files are read once, in a pool of one worker per core
(a variant at a time, in the index's order): its Data.txt gives the row
count and the last row as written and, with Time.txt and LD.txt, the rows
that quorvel.rhythm analyses in memory.

    from quorvel.sweep.summary import summary
    table = summary("scan", codes=[1])     # also writes scan/summary.tsv
    table.records()[0]["code1_period"]
"""

import dataclasses
import importlib
import math
import numbers
import os
import re
import sys

import numpy

from quorvel.errors import RunError
from quorvel.sweep.collect import nothing_run, quiet_worker, remove_quietly, temporary_name
from quorvel.sweep.common import (EXIT_FILE, SweepError, one_line, output_codes, read_index,
                                  read_text, write_text)

RHYTHM_FIELDS = ("period", "phase", "amplitude", "entrained")
BATCH = 16                   # variants a worker reads per task

# A result file of only these characters is read by numpy's reader; any
# other is read by quorvel.rhythm's own (the same rows, more slowly).
_PLAIN_TEXT = re.compile(r"[0-9eE+\-. \t\n]*")


def parse_codes(value):
    """The codes of --codes C1,C2,...: whole numbers."""
    if not re.fullmatch(r"[+-]?\d+(,[+-]?\d+)*", value):
        raise SweepError(f"--codes {value}: expected whole numbers like 1,5,10")
    return [int(c) for c in value.split(",")]


def parse_days(value):
    """The days of --days N: a positive number."""
    try:
        days = float(value)
    except ValueError:
        days = math.nan
    if not 0 < days < math.inf:
        raise SweepError(f"--days {value}: expected a positive number")
    return days


def rhythm_module():
    """quorvel.rhythm; SweepError naming the package when numpy is missing."""
    try:
        from quorvel import rhythm
    except ImportError as e:
        raise SweepError(f"{e.name} is not installed (Debian package python3-numpy)") from None
    return rhythm


@dataclasses.dataclass
class Summary:
    """The table of summary.tsv: ``columns`` its header, ``rows`` a list of
    str per variant (the fields as written), ``path`` the file; the counts of
    variants finished (exit status 0), failed and not run."""

    path: str
    columns: list
    rows: list
    finished: int
    failed: int
    not_run: int

    def records(self):
        """One dict per variant, column name -> field (e.g. for pandas.DataFrame)."""
        return [dict(zip(self.columns, row)) for row in self.rows]


@dataclasses.dataclass
class _Variant:
    """What summary takes of one variant: status, message and the fields of
    its rows (count, last row), the codes of its .ops file, and the rhythm
    fields of its analysed columns (column -> fields) with the output codes
    of those columns (None when the run could not be analysed)."""

    status: str
    message: str
    fields: list
    codes: tuple
    analysed: dict = None
    run_codes: list = None
    columns: int = 0


def _plain_matrix(text):
    """The rows of a result file's text as quorvel.rhythm reads them, when
    numpy's reader can tell: a matrix of the same numbers, else None."""
    if not text or not _PLAIN_TEXT.fullmatch(text):
        return None
    lines = text.count("\n") + (not text.endswith("\n"))
    try:
        matrix = numpy.loadtxt(text.splitlines(), dtype=numpy.float64, comments=None, ndmin=2)
    except ValueError:
        return None
    # a blank line (which quorvel.rhythm refuses) is passed over by loadtxt
    return matrix if matrix.shape[0] == lines else None


def _read_plain(path):
    try:
        return _plain_matrix(read_text(path))
    except OSError:
        return None


def _run(rhythm, where, model, data_text):
    """The variant's run as quorvel.rhythm.read_run reads it (data_text: its
    Data.txt, read already); None when it cannot be analysed."""
    times = _read_plain(os.path.join(where, "Time.txt"))
    data = _plain_matrix(data_text)
    light, fast = None, times is not None and data is not None
    if fast:
        fast = times.shape[1] == 1 and len(data) == len(times) and data.shape[1] > 0
    ld_file = os.path.join(where, "LD.txt")
    if fast and os.path.isfile(ld_file):
        ld = _read_plain(ld_file)
        fast = ld is not None
        if fast and len(ld) == len(times) and ld.shape[1] > 0:
            light = ld[:, 0]
    try:
        if not fast:
            # anything irregular: quorvel.rhythm's reading decides
            return rhythm.read_run(where, model)
        kept = os.path.join(where, ".inputs", "LD.txt")
        schedule = rhythm.read_schedule(kept) if os.path.isfile(kept) else None
        return rhythm.Run(times[:, 0], data, light, rhythm.find_ops(where, model), schedule)
    except RunError:
        return None


def _read_variant(job):
    """The _Variant of one row of the index; job: (out, row, rhythm wanted,
    codes or None, days)."""
    out, row, with_rhythm, codes, days = job
    where = os.path.join(out, row[0])
    exit_file = os.path.join(where, EXIT_FILE)
    status = one_line(read_text(exit_file).strip()) if os.path.isfile(exit_file) else "-"
    msg_file = os.path.join(where, "ReturnMsg.txt")
    message = one_line(read_text(msg_file)) if os.path.isfile(msg_file) else ""
    data_file = os.path.join(where, "Data.txt")
    data_text = None
    if status != "-" and os.path.isfile(data_file):
        data_text = read_text(data_file)
        lines = data_text.split("\n")
        if lines[-1] == "":
            lines.pop()
        fields = [str(len(lines))] + (lines[-1].split() if lines else [])
    else:
        fields = ["-"]
    variant = _Variant(status, message, fields,
                       tuple(output_codes(os.path.join(where, row[1] + ".ops"))))
    if not with_rhythm or status == "-":
        return variant
    rhythm = rhythm_module()
    # (without a Data.txt quorvel.rhythm's own reading tells why)
    run = _run(rhythm, where, row[1], data_text or "")
    if run is None:
        return variant
    variant.columns = run.data.shape[1]
    variant.run_codes = run.codes
    if codes is None:
        columns = range(variant.columns)
    else:
        columns = sorted({run.codes.index(c) for c in codes
                          if run.codes is not None and c in run.codes})
    variant.analysed = {}
    for column in columns:
        # Without codes every column is analysed, some perhaps not shown: a
        # failure counts only where the column is shown.
        try:
            found = rhythm.analyse_column(run, column, days)
            variant.analysed[column] = [rhythm.field_text(k, found[k]) for k in RHYTHM_FIELDS]
        except Exception as e:       # raised again where the column is shown
            variant.analysed[column] = e
    return variant


def _read_variants(jobs, workers):
    """_read_variant of every job, in order: in a pool of workers when there are
    more variants than a few batches."""
    if workers is None:
        workers = len(os.sched_getaffinity(0))
    if workers <= 1 or len(jobs) <= 2 * BATCH:
        return [_read_variant(job) for job in jobs]
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(min(workers, len(jobs)), quiet_worker) as pool:
        found = list(pool.imap(_read_variant, jobs, chunksize=BATCH))
        pool.close()
        pool.join()
    return found


def _rhythm_fields(variant, wanted):
    """period, phase, amplitude, entrained of each wanted code (or column "colK")."""
    empty = [""] * len(RHYTHM_FIELDS)
    if variant.analysed is None:
        return empty * len(wanted)
    fields = []
    for want in wanted:
        if isinstance(want, str):      # a column by position: "col3"
            column = int(want[3:]) - 1
        elif variant.run_codes is not None and want in variant.run_codes:
            column = variant.run_codes.index(want)
        else:
            column = None
        if column is None or column >= variant.columns:
            fields += empty
            continue
        found = variant.analysed[column]
        if isinstance(found, Exception):
            raise found
        fields += found
    return fields


def has_run(out, rows):
    """Whether any variant of the sweep OUT (rows: its index) has an exit status."""
    return any(os.path.isfile(os.path.join(out, row[0], EXIT_FILE)) for row in rows)


def summary(out, codes=None, days=5, rhythm=True, workers=None):
    """One line per variant of the sweep OUT: writes OUT/summary.tsv (complete
    under a temporary name, then renamed into place) and returns it as a
    Summary.

    The columns: the index's (dir, model, tmax, the values), status (the
    exit status, "-" when not run), message (ReturnMsg.txt on one line),
    rows (of Data.txt) and its last row (codeC per output code when every
    variant records the same codes, else last1, last2, ...); then, with
    rhythm, codeC_period, codeC_phase, codeC_amplitude and codeC_entrained
    of every recorded code, or of the output codes in the list codes, over
    the last days days of each run (the default is quorvel.rhythm's), as
    tools/rhythm gives them; empty for a variant not run or whose rows
    cannot be analysed. workers: processes reading the variants (None: one
    per core).

    Raises SweepError (one line) when OUT is no sweep, when none of its
    variants has been run (then no file is written), for codes or days that
    are not whole numbers or a positive number, and when rhythm is asked
    for without numpy.
    """
    if codes is not None:
        codes = list(codes)
        if not codes or not all(isinstance(c, numbers.Integral) and not isinstance(c, bool)
                                for c in codes):
            raise SweepError(f"codes {codes}: expected a list of output codes (whole numbers)")
        codes = [int(c) for c in codes]
    if not (isinstance(days, numbers.Real) and not isinstance(days, bool)
            and 0 < days < math.inf):
        raise SweepError(f"days {days!r}: expected a positive number")
    header, rows = read_index(out)
    if not has_run(out, rows):
        raise SweepError(nothing_run(out))
    if rhythm:
        rhythm_module()
    jobs = [(out, row, rhythm, codes, days) for row in rows]
    variants = _read_variants(jobs, workers)
    counts = {"finished": 0, "failed": 0, "not run": 0}
    width = 0
    for variant in variants:
        status = variant.status
        counts["not run" if status == "-" else "finished" if status == "0" else "failed"] += 1
        width = max(width, len(variant.fields) - 1)
    all_codes = {variant.codes for variant in variants}
    if len(all_codes) == 1 and len(next(iter(all_codes))) == width:
        last_names = [f"code{c}" for c in next(iter(all_codes))]
    else:
        last_names = [f"last{c}" for c in range(1, width + 1)]
    # The rhythm of the codes asked for, else of every recorded code (by
    # position when the variants record different codes).
    wanted, rhythm_names = [], []
    if rhythm:
        if codes:
            wanted = codes
        elif last_names and last_names[0].startswith("code"):
            wanted = [int(c) for c in next(iter(all_codes))]
        else:
            wanted = [f"col{c}" for c in range(1, width + 1)]
        rhythm_names = [(f"code{w}" if isinstance(w, int) else w) + "_" + k
                        for w in wanted for k in RHYTHM_FIELDS]
    lines = []
    for row, variant in zip(rows, variants):
        fields = variant.fields
        # Columns of a variant with a shorter last row stay empty, so that
        # the rhythm columns line up.
        padded = fields + [""] * (1 + width - len(fields)) if wanted else fields
        extra = _rhythm_fields(variant, wanted) if wanted else []
        lines.append(row + [variant.status, variant.message] + padded + extra)
    names = header + ["status", "message", "rows"] + last_names + rhythm_names
    target = os.path.join(out, "summary.tsv")
    temporary = temporary_name(target)
    try:
        write_text(temporary, "".join("\t".join(line) + "\n" for line in [names] + lines))
        os.replace(temporary, target)
    except BaseException:
        remove_quietly(temporary)
        raise
    return Summary(target, names, lines, counts["finished"], counts["failed"], counts["not run"])


def command(out, codes=None, days=None, rhythm=True):
    """tools/sweep summary OUT [--codes C1,C2,...] [--days N] [--no-rhythm]:
    summary, and one line of the counts; the exit status (1 when nothing has
    run yet). Without numpy, and neither codes nor days asked for,
    the summary has no rhythm columns (and a line says so)."""
    _, rows = read_index(out)
    if not has_run(out, rows):
        print(f"sweep: {nothing_run(out)}", file=sys.stderr)
        return 1
    if rhythm and codes is None and days is None:
        try:
            importlib.import_module("quorvel.rhythm")
        except ImportError as e:
            print(f"sweep: {e.name} is not installed (python3-numpy): "
                  f"summary without period and phase", file=sys.stderr)
            rhythm = False
    done = summary(out, codes=codes, rhythm=rhythm,
                   **({} if days is None else {"days": days}))
    print(f"{len(done.rows)} variants: {done.finished} finished, {done.failed} failed, "
          f"{done.not_run} not run; {done.path}")
    return 0
