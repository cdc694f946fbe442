"""summary: one line per variant in OUT/summary.tsv: its values, exit status,
ReturnMsg.txt, row count, last row and the rhythm of its recorded codes."""

import math
import os
import re
import sys

from quorvel.sweep.common import (EXIT_FILE, SweepError, output_codes, read_index, read_text,
                                  write_text)

RHYTHM_FIELDS = ("period", "phase", "amplitude", "entrained")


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


def rhythm_module(opts):
    """quorvel.rhythm, or None with a note when numpy or scipy is missing."""
    if not opts["rhythm"]:
        return None
    try:
        from quorvel import rhythm as qvrhythm
    except ImportError as e:
        if opts["codes"] or opts["days"]:
            raise SweepError(f"{e.name} is not installed (Debian packages python3-numpy "
                             f"python3-scipy)") from None
        print(f"sweep: {e.name} is not installed (python3-numpy python3-scipy): "
              f"summary without period and phase", file=sys.stderr)
        return None
    return qvrhythm


def rhythm_fields(qvrhythm, where, model, status, wanted, days):
    """period, phase, amplitude, entrained of each wanted code (or column) of a run."""
    empty = [""] * len(RHYTHM_FIELDS)
    if status == "-" or not wanted:
        return empty * len(wanted)
    try:
        run = qvrhythm.read_run(where, model)
    except qvrhythm.RunError:
        return empty * len(wanted)
    fields = []
    for want in wanted:
        if isinstance(want, str):      # a column by position: "col3"
            column = int(want[3:]) - 1
        elif run.codes is not None and want in run.codes:
            column = run.codes.index(want)
        else:
            column = None
        if column is None or column >= run.data.shape[1]:
            fields += empty
            continue
        found = qvrhythm.analyse_column(run, column, days)
        fields += [qvrhythm.field_text(k, found[k]) for k in RHYTHM_FIELDS]
    return fields


def summary(out, codes=None, days=None, rhythm=True):
    """tools/sweep summary: OUT/summary.tsv; codes and days as parse_codes and
    parse_days give them (None: every recorded code, DEFAULT_DAYS days)."""
    opts = {"codes": codes, "days": days, "rhythm": rhythm}
    header, rows = read_index(out)
    qvrhythm = rhythm_module(opts)
    body = []
    counts = {"finished": 0, "failed": 0, "not run": 0}
    width = 0
    for row in rows:
        where = os.path.join(out, row[0])
        exit_file = os.path.join(where, EXIT_FILE)
        status = read_text(exit_file).strip() if os.path.isfile(exit_file) else "-"
        counts["not run" if status == "-" else "finished" if status == "0" else "failed"] += 1
        msg_file = os.path.join(where, "ReturnMsg.txt")
        msg = re.sub(r"[\t\r\n]+", " ", read_text(msg_file)) if os.path.isfile(msg_file) else ""
        data_file = os.path.join(where, "Data.txt")
        if status != "-" and os.path.isfile(data_file):
            lines = read_text(data_file).split("\n")
            if lines[-1] == "":
                lines.pop()
            last = lines[-1].split() if lines else []
            fields = [str(len(lines))] + last
        else:
            last, fields = [], ["-"]
        width = max(width, len(last))
        body.append((row, [status, msg], fields))
    codes = {tuple(output_codes(os.path.join(out, row[0], row[1] + ".ops"))) for row in rows}
    if len(codes) == 1 and len(next(iter(codes))) == width:
        last_names = [f"code{c}" for c in next(iter(codes))]
    else:
        last_names = [f"last{c}" for c in range(1, width + 1)]
    # The rhythm of the codes asked for, else of every recorded code (by
    # position when the variants record different codes).
    wanted, rhythm_names = [], []
    if qvrhythm is not None:
        if opts["codes"]:
            wanted = opts["codes"]
        elif last_names and last_names[0].startswith("code"):
            wanted = [int(c) for c in next(iter(codes))]
        else:
            wanted = [f"col{c}" for c in range(1, width + 1)]
        rhythm_names = [(f"code{w}" if isinstance(w, int) else w) + "_" + k
                        for w in wanted for k in RHYTHM_FIELDS]
    days = opts["days"] or (qvrhythm.DEFAULT_DAYS if qvrhythm else None)
    lines = []
    for row, state, fields in body:
        # Columns of a variant with a shorter last row stay empty, so that
        # the rhythm columns line up.
        padded = fields + [""] * (1 + width - len(fields)) if wanted else fields
        extra = rhythm_fields(qvrhythm, os.path.join(out, row[0]), row[1], state[0], wanted,
                              days) if wanted else []
        lines.append(row + state + padded + extra)
    names = header + ["status", "message", "rows"] + last_names + rhythm_names
    write_text(os.path.join(out, "summary.tsv"),
               "".join("\t".join(line) + "\n" for line in [names] + lines))
    print(f"{len(rows)} variants: {counts['finished']} finished, {counts['failed']} failed, "
          f"{counts['not run']} not run; {os.path.join(out, 'summary.tsv')}")
    return 0
