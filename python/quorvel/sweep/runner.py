#!/usr/bin/python3 -S
"""Runs variants of a sweep. tools/sweep copies this file into the sweep as
OUT/job.py, where GNU parallel's jobs and the Slurm tasks start it; it needs
only python3 and its standard library:

    job.py PROGRAM OUT LIST FIRST LAST   the variants whose index lines are on
                                         lines FIRST..LAST of the file LIST

The local engine's workers run worker(): the variants whose index lines come
on standard input in records of 8 bytes, "LINE STATUS START SECONDS" for each
on a descriptor.

A variant holding .exit has finished and is passed over; a run stopped by
SIGHUP, SIGINT, SIGKILL or SIGTERM has not (it gets no .exit). A variant whose
files are not its kept inputs as they were made (a name more or less, another
size, a later change) starts again from that copy, so that every run is the
run of a fresh working directory; the copy is made here, not linked, as a
program may write its files in place. The program is started directly, with
standard input from /dev/null; or the run is made by a function given to
run_one (the local engine's in-process runs). SIGTERM, or a file OUT/.stop,
ends the runner after the run under way.
"""

import os
import shutil
import signal
import stat
import sys
import time

RECORD = 8
# Signals that stop a run from outside (a scheduler, a shutdown, Ctrl-C)
CUT_SHORT = (signal.SIGHUP, signal.SIGINT, signal.SIGKILL, signal.SIGTERM)
KEPT = ".inputs"
_STDIN = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)]


class Stop:
    """Whether SIGTERM asked the runner to stop after the run under way."""

    def __init__(self):
        self.asked = False

    def __call__(self, *_):
        self.asked = True


def say(text):
    """A line on standard error in one write, so that the lines of workers
    writing at once do not mix (a message may hold line ends of its own)."""
    sys.stderr.flush()
    os.write(2, (text + "\n").encode(sys.stderr.encoding or "utf-8",
                                     sys.stderr.errors or "backslashreplace"))


def index_rows(out, wanted):
    """Index line number -> (dir, model, tmax) for the wanted line numbers."""
    rows = {}
    last = max(wanted) if wanted else 0
    with open(os.path.join(out, "index.tsv"), encoding="latin-1", newline="") as f:
        next(f)
        for n, line in enumerate(f, 1):
            if n > last:
                break
            if n in wanted:
                rows[n] = line.rstrip("\n").split("\t", 3)[:3]
    return rows


def restore(where):
    """Everything but the kept inputs removed, then the kept inputs copied back."""
    for entry in os.listdir(where):
        if entry != KEPT:
            path = os.path.join(where, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
    kept = os.path.join(where, KEPT)
    for entry in os.listdir(kept):
        src, dst = os.path.join(kept, entry), os.path.join(where, entry)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            shutil.copy2(src, dst)


class _At:
    """A directory opened once, its entries looked up from there rather than by
    their whole path (each component of a path costs a look-up in the kernel,
    and a short run makes some twenty of these calls). An error names the
    entry by its whole path, as a call on the path would."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)

    def close(self):
        os.close(self.fd)

    def _named(self, e):
        if e.filename is not None:
            e.filename = os.path.join(self.path, e.filename)
        if e.filename2 is not None:
            e.filename2 = os.path.join(self.path, e.filename2)
        return e

    def listdir(self):
        try:
            return os.listdir(self.fd)
        except OSError as e:
            e.filename = self.path
            raise

    def lstat(self, name):
        try:
            return os.stat(name, dir_fd=self.fd, follow_symlinks=False)
        except OSError as e:
            raise self._named(e) from None

    def exists(self, name):
        try:
            os.stat(name, dir_fd=self.fd)
        except OSError:
            return False
        return True

    def open(self, name, flags, mode=0o777):
        try:
            return os.open(name, flags, mode, dir_fd=self.fd)
        except OSError as e:
            raise self._named(e) from None

    def rename(self, src, dst):
        try:
            os.rename(src, dst, src_dir_fd=self.fd, dst_dir_fd=self.fd)
        except OSError as e:
            raise self._named(e) from None


def intact(where, here=None, at=None):
    """Whether the variant holds its inputs as made or restored: the names of the
    kept copy, each a regular file of the same size written no later than the
    copy. here: the names in where, when listed already; at: where opened
    (_At), when opened already."""
    kept = os.path.join(where, KEPT)
    try:
        if at is None:
            at = _At(where)
            try:
                return intact(where, here, at)
            finally:
                at.close()
        copy = _At(kept)
    except (FileNotFoundError, NotADirectoryError):
        raise FileNotFoundError(2, "the variant's kept inputs are missing", kept) from None
    try:
        names = copy.listdir()
        here = at.listdir() if here is None else here
        if len(here) != len(names) + 1 or KEPT not in here or not set(here).issuperset(names):
            return False
        for name in names:
            a = at.lstat(name)
            if not stat.S_ISREG(a.st_mode):
                return False
            b = copy.lstat(name)
            if a.st_size != b.st_size or a.st_mtime_ns > b.st_mtime_ns:
                return False
        return True
    finally:
        copy.close()


def spawn(program):
    """A run of the program as a process in the variant's directory: its exit
    status as the shell gives it, or None when a signal stopped it from
    outside."""
    env = {os.fsencode(k): os.fsencode(v) for k, v in os.environ.items()}

    def run(where, model, tmax):
        os.chdir(where)
        pid = os.posix_spawn(program, [program, model, tmax], env, file_actions=_STDIN)
        status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        if -status in CUT_SHORT:
            # stopped from outside: not a result; the next attempt runs it again
            return None
        return 128 - status if status < 0 else status
    return run


def run_one(run, out, row):
    """The exit status of the variant's run (run(where, model, tmax) makes it);
    None when it had finished before or was stopped from outside; -1 when it
    could not be run or its exit status not be kept (the reason is shown with
    its directory)."""
    name, model, tmax = row
    where = os.path.join(out, name)
    try:
        return run_here(run, where, model, tmax)
    except OSError as e:
        say(f"{where}: not run: {e.filename or where}: {e.strerror}")
        return -1


def run_here(run, where, model, tmax):
    try:
        at = _At(where)
    except (FileNotFoundError, NotADirectoryError):
        at = None       # intact() says what is missing
        here = None
    try:
        if at is not None:
            here = at.listdir()
            if ".exit" in here and at.exists(".exit"):
                return None
        if not intact(where, here, at):
            restore(where)
        status = run(where, model, tmax)
        if status is None:
            return None
        fd = at.open(".exit.tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, b"%d\n" % status)
        finally:
            os.close(fd)
        at.rename(".exit.tmp", ".exit")
    finally:
        if at is not None:
            at.close()
    if status != 0:
        try:
            with open(os.path.join(where, "ReturnMsg.txt"), encoding="latin-1") as f:
                msg = f.read()
        except OSError:
            msg = ""
        say(f"{where}: quorvel_99 exited with status {status}: {msg}")
    return status


def worker(run, out, fd, rows, stop):
    """Runs the variants whose line numbers come on standard input until it
    ends or stop.asked; rows: index line number -> (dir, model, tmax).

    On the descriptor fd, per variant "LINE > PID" before its run and "LINE
    STATUS START SECONDS PID" after it, and "0 . PID" at the end."""
    pid = os.getpid()
    while not stop.asked:
        record = os.read(0, RECORD)
        if not record or stop.asked:
            break
        line = int(record)
        os.write(fd, b"%d > %d\n" % (line, pid))
        start = time.time()
        status = run_one(run, out, rows[line])
        os.write(fd, f"{line} {'-' if status is None or status < 0 else status} {start:.3f} "
                     f"{time.time() - start:.6f} {pid}\n".encode())
    os.write(fd, b"0 . %d\n" % pid)
    return 0


def main(argv):
    stop = Stop()
    signal.signal(signal.SIGTERM, stop)
    program, list_file, first, last = argv[1], argv[3], int(argv[4]), int(argv[5])
    out = os.path.abspath(argv[2])
    lines = []
    with open(list_file) as f:
        for n, word in enumerate(f, 1):
            if n > last:
                break
            if n >= first:
                lines.append(int(word))
    rows = index_rows(out, set(lines))
    failed = 0
    stop_file = os.path.join(out, ".stop")
    run = spawn(program)
    for line in lines:
        if stop.asked or os.path.exists(stop_file):
            return 143
        if run_one(run, out, rows[line]) not in (None, 0):
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
