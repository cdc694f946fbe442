"""collect: every variant's results in one file, OUT/results.h5 (HDF5) or
OUT/results.tsv.

collect reads a variant's result files a block of lines at a time; a
worker hands the numbers of a small file over as they are, and writes those
of a larger one as raw doubles into a scratch folder in OUT, from which they
are copied into the HDF5 file a block at a time: memory stays the same
however long or many the runs are.
"""

import dataclasses
import json
import os
import re
import shutil
import signal
import sys
import threading

from quorvel import PARAMETER_COUNT
from quorvel.sweep.common import (EXIT_FILE, KEPT_INPUTS, SweepError, index_header,
                                  index_lines, one_line, output_codes, read_provenance,
                                  read_text)

NOT_COLLECTED = -2
READ_BLOCK = 1 << 20         # bytes of text parsed at a time
INLINE = 1 << 15            # bytes of numbers handed over in memory at most
COPY_BLOCK = 1 << 22         # bytes of numbers copied at a time
BATCH = 16                  # variants a worker reads per task
INDEX_BLOCK = 4096           # rows of the index table written at a time
AHEAD_BATCHES = 2            # tasks per worker read ahead of the writer
AHEAD_BYTES = 1 << 30        # text bytes read ahead at most (the scratch folder's size)


class VariantProblem(Exception):
    """Why a variant's results cannot be collected; its text is the one line kept."""


def exit_status(where):
    """The exit status in a variant's .exit; -1 when there is none (not run)."""
    path = os.path.join(where, EXIT_FILE)
    if not os.path.lexists(path):
        return -1
    try:
        text = read_text(path)
    except OSError as e:
        raise VariantProblem(f"{EXIT_FILE}: {e.strerror}") from None
    if not re.fullmatch(r"\s*-?[0-9]{1,9}\s*", text):
        raise VariantProblem(f"{EXIT_FILE} holds {text[:40]!r}, not an exit status")
    return int(text)


def bad_line(name, lines, before, width):
    """The first line of a block that is not a row of numbers like the others."""
    for n, line in enumerate(lines, before + 1):
        fields = line.split()
        if not fields:
            return f"{name} line {n} is empty"
        for field in fields:
            try:
                float(field)
            except ValueError:
                return f"{name} line {n}: {field[:40]!r} is not a number"
        if width is None:
            width = len(fields)
        elif len(fields) != width:
            return (f"{name} line {n} holds {len(fields)} numbers where the lines before "
                    f"hold {width}")
    return f"{name}: lines {before + 1}..{before + len(lines)} are not a table of numbers"


def read_table(where, name, width=None, raw=None, skip=0):
    """The row count, width and numbers of a result file of numbers, every line
    of the same count of numbers (width, when given) and ending in a line end.
    The numbers: None without raw, else their array when it is small, else
    the path raw of a file where they were written as doubles, row after row.
    skip: lines before the numbers."""
    import numpy
    rows, kept, sink = 0, [], None
    try:
        with open(os.path.join(where, name), encoding="latin-1", newline="") as f:
            for _ in range(skip):
                f.readline()
            last = "\n"
            while True:
                lines = f.readlines(READ_BLOCK)
                if not lines:
                    break
                last = lines[-1]
                try:
                    block = numpy.loadtxt(lines, dtype=numpy.float64, comments=None, ndmin=2)
                except ValueError:
                    block = None
                if block is None or block.shape[0] != len(lines) or \
                        (width is not None and block.shape[1] != width):
                    raise VariantProblem(bad_line(name, lines, skip + rows, width))
                width = block.shape[1]
                rows += len(lines)
                if raw:
                    kept.append(block)
                    if sink is None and sum(b.nbytes for b in kept) > INLINE:
                        sink = open(raw, "wb")
                    if sink is not None:
                        for b in kept:
                            b.tofile(sink)
                        kept = []
    except OSError as e:
        raise VariantProblem(f"{name}: {e.strerror}") from None
    finally:
        if sink is not None:
            sink.close()
    if not last.endswith("\n"):
        raise VariantProblem(f"{name}: its last line has no line end (the file is cut short)")
    if not raw:
        return rows, width, None
    if sink is not None:
        return rows, width, raw
    return rows, width, numpy.concatenate(kept) if kept else numpy.zeros((0, width or 0))


def check_rows(name, rows, times):
    if rows != times:
        raise VariantProblem(f"{name} holds {rows} rows where Time.txt holds {times}")


def variant_tables(where, codes, scratch=None):
    """The result files of a finished variant, checked: name -> (shape, numbers),
    the numbers as read_table gives them (scratch: the folder of its raw files;
    None: the files only checked); and the numbers of the parameters in
    ParamVals.txt (None without it)."""
    import numpy

    def raw(name):
        return os.path.join(scratch, f"{os.path.basename(where)}.{name}") if scratch else None

    for name in ("Time.txt", "Data.txt"):
        if not os.path.isfile(os.path.join(where, name)):
            raise VariantProblem(f"exit status 0, but there is no {name}")
    tables = {}
    times, _, numbers = read_table(where, "Time.txt", 1, raw("time"))
    tables["time"] = ((times,), numbers)
    rows, width, numbers = read_table(where, "Data.txt", len(codes) or None, raw("data"))
    check_rows("Data.txt", rows, times)
    tables["data"] = ((rows, width or len(codes)), numbers)
    for name, file in (("light", "LD.txt"), ("temperature", "Temp.txt")):
        if os.path.isfile(os.path.join(where, file)):
            rows, width, numbers = read_table(where, file, None, raw(name))
            check_rows(file, rows, times)
            tables[name] = ((rows * (width or 1),), numbers)
    params = None
    if os.path.isfile(os.path.join(where, "ParamVals.txt")):
        try:
            with open(os.path.join(where, "ParamVals.txt"), encoding="latin-1",
                      newline="") as f:
                first = f.readline()
        except OSError as e:
            raise VariantProblem(f"ParamVals.txt: {e.strerror}") from None
        try:
            params = [float(p) for p in first.split()]
        except ValueError:
            params = []
        if not params or not all(p.is_integer() and 1 <= p <= PARAMETER_COUNT for p in params):
            raise VariantProblem("ParamVals.txt: its first line is not the numbers of the "
                                 "parameters perturbed")
        params = numpy.array(params, dtype=numpy.int64)
        rows, _, numbers = read_table(where, "ParamVals.txt", len(params), raw("paramvals"),
                                      skip=1)
        check_rows("ParamVals.txt", rows, times)
        tables["paramvals"] = ((rows, len(params)), numbers)
    return tables, params


def variant_result(out, row, numeric, scratch):
    """What collect keeps of one variant: attributes, arrays (name -> (shape,
    numbers), as variant_tables gives them) and output codes."""
    where = os.path.join(out, row[0])
    status = exit_status(where)
    msg_file = os.path.join(where, "ReturnMsg.txt")
    try:
        message = read_text(msg_file) if os.path.isfile(msg_file) else ""
    except OSError as e:
        raise VariantProblem(f"ReturnMsg.txt: {e.strerror}") from None
    attrs = {"model": row[1], "status": status, "message": message}
    for name, value in numeric.items():
        attrs[name] = value
    codes = output_codes(os.path.join(where, row[1] + ".ops")) or \
        output_codes(os.path.join(where, KEPT_INPUTS, row[1] + ".ops"))
    if status != 0:
        return attrs, {}, codes
    arrays, params = variant_tables(where, codes, scratch)
    if params is not None:
        attrs["paramvals_params"] = params
    vern = os.path.join(where, "Vern.txt")
    if os.path.isfile(vern):
        try:
            attrs["vern"] = read_text(vern)
        except OSError as e:
            raise VariantProblem(f"Vern.txt: {e.strerror}") from None
    return attrs, arrays, codes


def read_variant(job):
    """variant_result for a worker of collect's pool; a variant that cannot be
    collected has status NOT_COLLECTED and its problem as message, no arrays."""
    out, row, numeric, scratch = job
    try:
        return variant_result(out, row, numeric, scratch)
    except VariantProblem as e:
        for entry in os.listdir(scratch):
            if entry.startswith(row[0] + "."):
                os.unlink(os.path.join(scratch, entry))
        attrs = {"model": row[1], "status": NOT_COLLECTED, "message": str(e)}
        attrs.update(numeric)
        return attrs, {}, []


def read_batch(jobs):
    return [read_variant(job) for job in jobs]


def quiet_worker():
    """A worker of collect's pool ends at once when the pool ends it (SIGTERM),
    and leaves Ctrl-C to the collect that started it."""
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def input_checksums(out, rows):
    """[(file, sha256)] of each variant in the order of rows, from OUT/inputs.sha256
    (make writes it in that order, so it is read along; a variant out of that
    order is found all the same)."""
    import itertools
    path = os.path.join(out, "inputs.sha256")
    if not os.path.isfile(path):
        for _ in rows:
            yield []
        return

    def entry(line):
        digest, _, name = line.rstrip("\n").partition("  ")
        parts = name.split("/")
        return parts[0], "/".join(parts[2:]), digest

    with open(path, encoding="latin-1", newline="") as f:
        groups = itertools.groupby((entry(line) for line in f), key=lambda e: e[0])
        later = {}
        for row in rows:
            if row[0] in later:
                yield later.pop(row[0])
                continue
            for name, entries in groups:
                entries = [(file, digest) for _, file, digest in entries]
                if name == row[0]:
                    yield entries
                    break
                later.setdefault(name, []).extend(entries)
            else:
                yield []


def index_columns(out, header):
    """The count of variants and, per column of the index, whether it is numbers
    (every value one; dir and model never)."""
    numeric = [name not in ("dir", "model") for name in header]
    count = 0
    for row in index_lines(out):
        count += 1
        for k, value in enumerate(row[:len(numeric)]):
            if numeric[k]:
                try:
                    float(value)
                except ValueError:
                    numeric[k] = False
    return count, numeric


def read_ahead(pool, jobs, workers):
    """read_variant of every job, in order: batches of BATCH variants read by the
    pool while the caller writes the ones before, at most AHEAD_BATCHES per
    worker and about AHEAD_BYTES of text ahead."""
    import collections
    ahead = collections.deque()
    in_flight = 0

    def batches():
        batch, size = [], 0
        for job in jobs:
            try:
                size += os.stat(os.path.join(job[0], job[1][0], "Data.txt")).st_size
            except OSError:
                pass
            batch.append(job)
            if len(batch) == BATCH:
                yield batch, size
                batch, size = [], 0
        if batch:
            yield batch, size

    for batch, size in batches():
        while ahead and (len(ahead) >= AHEAD_BATCHES * workers or in_flight + size > AHEAD_BYTES):
            done, done_size = ahead.popleft()
            in_flight -= done_size
            yield from done.get()
        ahead.append((pool.apply_async(read_batch, (batch,)), size))
        in_flight += size
    while ahead:
        yield from ahead.popleft()[0].get()


def copy_numbers(group, name, shape, numbers):
    """A dataset of the numbers: an array, or the doubles in the file of that
    name, copied a block at a time and the file removed after."""
    import numpy
    if not isinstance(numbers, str):
        group.create_dataset(name, data=numbers.reshape(shape))
        return
    raw = numbers
    dataset = group.create_dataset(name, shape=shape, dtype=numpy.float64)
    width = shape[1] if len(shape) == 2 else 1
    step = max(1, COPY_BLOCK // (8 * max(width, 1)))
    with open(raw, "rb") as f:
        for start in range(0, shape[0], step):
            count = min(step, shape[0] - start)
            block = numpy.fromfile(f, dtype=numpy.float64, count=count * width)
            if block.size != count * width:
                raise SweepError(f"{raw}: cut short while collecting")
            dataset[start:start + count] = block.reshape((count,) + tuple(shape[1:]))
    os.unlink(raw)


def temporary_name(target):
    """Where a collect writes target before it renames it into place: its own
    name (host, process and thread), so that two collects of one sweep at
    once, on two hosts or in two threads, each write a whole file."""
    return f"{target}.{os.uname().nodename}.{os.getpid()}.{threading.get_ident()}.tmp"


def remove_quietly(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def collect_hdf5(out, header, problem):
    """OUT/results.h5; problem(dir, why) for each variant that could not be
    collected."""
    import itertools
    import multiprocessing
    import shlex
    import tempfile
    try:
        import h5py
        import numpy
    except ImportError:
        raise SweepError("collect --format hdf5 needs h5py, which is not installed: "
                         "apt-get install python3-h5py (or give --format tsv)") from None
    count, numeric = index_columns(out, header)
    provenance = read_provenance(out)
    target = os.path.join(out, "results.h5")
    temporary = temporary_name(target)
    text = h5py.string_dtype()
    fields = [(name, numpy.float64 if numeric[k] else text) for k, name in enumerate(header)]
    fields.append(("status", numpy.int64))

    def values(row):
        return [float(v) if numeric[k] else v for k, v in enumerate(row)]

    # the index read three times along: the variants written, their inputs'
    # checksums and the variants read ahead
    rows, rows_of_sums, rows_ahead = itertools.tee(index_lines(out), 3)
    scratch = tempfile.mkdtemp(prefix=".collect.", dir=out)
    jobs = ((out, row, dict(zip(header[2:], values(row)[2:])), scratch) for row in rows_ahead)
    workers = len(os.sched_getaffinity(0))
    try:
        pool = multiprocessing.get_context("fork").Pool(workers, quiet_worker)
        with pool, h5py.File(temporary, "w", libver=("v110", "latest")) as f:
            f.attrs["provenance"] = json.dumps(provenance, indent=1)
            f.attrs["version"] = str(provenance.get("version"))
            f.attrs["command"] = shlex.join(provenance.get("made", {}).get("command", []))
            f.attrs["template_sha256"] = json.dumps(provenance.get("template_sha256", {}))
            index = f.create_dataset("index", shape=(count,), dtype=fields)
            written, block = 0, []
            for row, kept, (attrs, arrays, codes) in zip(rows, input_checksums(out, rows_of_sums),
                                                         read_ahead(pool, jobs, workers)):
                block.append(tuple(values(row)) + (attrs["status"],))
                if len(block) == INDEX_BLOCK:
                    index[written:written + len(block)] = numpy.array(block, dtype=fields)
                    written, block = written + len(block), []
                if attrs["status"] == NOT_COLLECTED:
                    problem(row[0], attrs["message"])
                group = f.create_group(row[0])
                for name, value in attrs.items():
                    group.attrs[name] = value
                group.attrs["inputs"] = numpy.array([name for name, _ in kept], dtype=text)
                group.attrs["inputs_sha256"] = numpy.array([d for _, d in kept], dtype=text)
                for name, (shape, numbers) in arrays.items():
                    copy_numbers(group, name, shape, numbers)
                if "data" in group:
                    group["data"].attrs["codes"] = numpy.array([int(c) for c in codes],
                                                               dtype=numpy.int64)
                    group["data"].attrs["columns"] = numpy.array([f"code{c}" for c in codes],
                                                                 dtype=text)
            if block:
                index[written:written + len(block)] = numpy.array(block, dtype=fields)
            pool.close()
            pool.join()
        os.replace(temporary, target)
    except BaseException:
        remove_quietly(temporary)
        raise
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return target


def collect_tsv(out, header, problem):
    """OUT/results.tsv; problem(dir, why) for each variant that could not be
    collected. A variant's rows are checked before any of them is written."""
    target = os.path.join(out, "results.tsv")
    temporary = temporary_name(target)
    try:
        with open(temporary, "w", encoding="latin-1", newline="") as f:
            f.write("\t".join(header + ["time", "code", "value", "status", "message"]) + "\n")
            for row in index_lines(out):
                where = os.path.join(out, row[0])
                lead = "\t".join(row) + "\t"
                try:
                    status = exit_status(where)
                    if status == 0:
                        codes = output_codes(os.path.join(where, row[1] + ".ops")) or \
                            output_codes(os.path.join(where, KEPT_INPUTS, row[1] + ".ops"))
                        if not codes:
                            raise VariantProblem(f"no {row[1]}.ops names the columns of Data.txt")
                        variant_tables(where, codes)
                        with open(os.path.join(where, "Time.txt"), encoding="latin-1",
                                  newline="") as times, \
                                open(os.path.join(where, "Data.txt"), encoding="latin-1",
                                     newline="") as data:
                            for t, line in zip(times, data):
                                t = t.strip()
                                for code, value in zip(codes, line.split()):
                                    f.write(f"{lead}{t}\t{code}\t{value}\t0\t\n")
                        continue
                    msg_file = os.path.join(where, "ReturnMsg.txt")
                    message = read_text(msg_file) if os.path.isfile(msg_file) else ""
                except VariantProblem as e:
                    status, message = NOT_COLLECTED, str(e)
                    problem(row[0], message)
                f.write(f"{lead}\t\t\t{status}\t{one_line(message)}\n")
        os.replace(temporary, target)
    except BaseException:
        remove_quietly(temporary)
        raise
    return target


NOTHING_RUN = "nothing has run yet (no variant has an exit status)"


def check_format(format):
    if format not in ("hdf5", "tsv"):
        raise SweepError("collect: give --format hdf5 or --format tsv")


def has_run(out):
    """Whether any variant of the sweep OUT has an exit status (has been run)."""
    return any(os.path.lexists(os.path.join(out, row[0], EXIT_FILE)) for row in index_lines(out))


def nothing_run(out):
    """The line that says the sweep OUT has not been run."""
    return f"{out}: {NOTHING_RUN}; tools/sweep run {out} runs it"


@dataclasses.dataclass(frozen=True)
class Collected:
    """What collect wrote: the file, the count of variants in the index, of
    those run (with an exit status) and of those not collected (status -2 in
    the file, with their problem as message)."""

    path: str
    variants: int
    run: int
    not_collected: int


def collect(out, format="hdf5", on_problem=None):
    """Every variant's results in one file: OUT/results.h5 (format "hdf5",
    needs h5py) or OUT/results.tsv ("tsv"), written under a temporary name
    and renamed into place when complete.

    A variant whose files cannot be read is recorded with status -2 and the
    problem as message; on_problem(dir, problem) is called for each as it is
    found. Returns a Collected. Raises SweepError (one line) when OUT is no
    sweep, when none of its variants has been run (then no file is
    written), or when h5py is missing for HDF5.

        from quorvel.sweep.collect import collect
        done = collect("scan")              # done.path: "scan/results.h5"
    """
    check_format(format)
    header = index_header(out)
    if not has_run(out):
        raise SweepError(nothing_run(out))
    problems = 0

    def problem(name, why):
        nonlocal problems
        problems += 1
        if on_problem is not None:
            on_problem(name, why)
    target = (collect_hdf5 if format == "hdf5" else collect_tsv)(out, header, problem)
    count = done = 0
    for row in index_lines(out):
        count += 1
        done += os.path.isfile(os.path.join(out, row[0], EXIT_FILE))
    return Collected(target, count, done, problems)


def command(out, format="hdf5"):
    """tools/sweep collect OUT [--format hdf5|tsv]: collect, with a line per
    variant not collected on standard error and one line of what was written;
    the exit status (1 when nothing has run yet or a variant could not be
    collected)."""
    check_format(format)
    index_header(out)
    if not has_run(out):
        print(f"sweep: {nothing_run(out)}", file=sys.stderr)
        return 1
    done = collect(out, format, on_problem=lambda name, why: print(
        f"not collected: {name}: {one_line(why)}", file=sys.stderr))
    print(f"{done.variants} variants ({done.run} run) in {done.path}")
    if done.not_collected:
        print(f"{done.not_collected} of {done.variants} variants could not be collected "
              f"(status {NOT_COLLECTED}, the problem as message)", file=sys.stderr)
        return 1
    return 0
