"""The local engine: the variants of a sweep on this machine's cores, run
in-process by the library (quorvel.run_in_dir) or as processes of a program."""

import os
import selectors
import signal
import sys
import time

from quorvel.sweep import runner
from quorvel.sweep.common import JOBLOG, file_record


def in_process():
    """The run of a variant by the library in this process: what the program
    does in the directory, its line for standard error written there."""
    from quorvel.simulation import run_in_dir

    def run(where, model, tmax):
        done = run_in_dir(where, tmax, model)
        if done.stderr:
            sys.stderr.write(done.stderr + "\n")
            sys.stderr.flush()
        return done.status
    return run


def library_record(before=()):
    """The provenance of in-process runs: the extension that makes them and
    the version of the program it is."""
    import quorvel
    from quorvel import _core
    record = file_record(os.path.abspath(_core.__file__),
                         lambda: f"quorvel_99 {quorvel.__version__}", before)
    return {**record, "in_process": True}


def _duration(seconds):
    if seconds < 10:
        return f"{seconds:.1f} s"
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


class Progress:
    """The count of runs done: on a terminal one line rewritten at most four
    times a second (done / total, rate, time left); else one line at the end,
    on standard output."""

    INTERVAL = 0.25

    def __init__(self, total, terminal, stream=None):
        self.total, self.terminal = total, terminal
        self.stream = stream or sys.stderr
        self.start = time.monotonic()
        self.shown = -self.INTERVAL
        self.width = 0

    def text(self, done):
        elapsed = time.monotonic() - self.start
        rate = done / elapsed if elapsed > 0 else 0.0
        text = f"{done} / {self.total} runs, {rate:.0f} per second"
        if 0 < done < self.total and rate > 0:
            text += f", {_duration((self.total - done) / rate)} left"
        return text

    def update(self, done):
        now = time.monotonic()
        if not self.terminal or now - self.shown < self.INTERVAL:
            return
        self.shown = now
        self._show(self.text(done))

    def _show(self, text):
        self.stream.write("\r" + text.ljust(self.width))
        self.stream.flush()
        self.width = len(text)

    def finish(self, done):
        elapsed = time.monotonic() - self.start
        text = self.text(done) + f", {_duration(elapsed)}"
        if self.terminal:
            self._show(text)
            self.stream.write("\n")
            self.stream.flush()
        else:
            print(text, flush=True)


class LocalEngine:
    """Runs variants on this machine: one worker per slot, each making its runs
    one after another, fed the variants' line numbers through one pipe as they
    become free (so that no slot idles while others have a queue).

    The workers are copies of this process (fork) started once, running the
    runner's worker loop with the run of make_run() (called in each worker):
    in_process() or runner.spawn(program). progress: a Progress or None."""

    PAUSE = 0.005

    def __init__(self, out, rows, slots, make_run, progress=None):
        self.out, self.rows, self.slots = out, rows, slots
        self.make_run = make_run
        self.progress = progress
        self.workers = []
        self.stopped = False

    def stop(self, *_):
        self.stopped = True
        for pid in self.workers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def _start_worker(self, task_read, task_write, result_read, result_write, index):
        pid = os.fork()
        if pid != 0:
            self.workers.append(pid)
            return
        status = 1
        try:
            stop = runner.Stop()
            signal.signal(signal.SIGTERM, stop)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.dup2(task_read, 0)
            for fd in (task_read, task_write, result_read):
                os.close(fd)
            status = runner.worker(self.make_run(), self.out, result_write, index, stop)
        except Exception as e:
            # its variants left are reported as not finished
            print(f"sweep: a worker stopped: {type(e).__name__}: {e}", file=sys.stderr,
                  flush=True)
        finally:
            os._exit(status)

    def run(self, lines):
        """Runs the variants of the given index lines; their (line, status,
        seconds) and the highest exit status of a worker."""
        task_read, task_write = os.pipe()
        result_read, result_write = os.pipe()
        previous = signal.signal(signal.SIGTERM, self.stop)
        results = []
        try:
            index = {n: row[:3] for n, row in enumerate(self.rows, 1)}
            for _ in range(min(self.slots, len(lines))):
                self._start_worker(task_read, task_write, result_read, result_write, index)
            os.close(task_read)
            os.close(result_write)
            os.set_blocking(task_write, False)
            pending = b"".join(b"%7d\n" % n for n in lines)
            sel = selectors.DefaultSelector()
            sel.register(result_read, selectors.EVENT_READ)
            sel.register(task_write, selectors.EVENT_WRITE)
            buffered = b""
            log = open(os.path.join(self.out, JOBLOG), "a")
            while True:
                if self.stopped and task_write is not None:
                    sel.unregister(task_write)
                    os.close(task_write)
                    task_write = None
                events = sel.select(timeout=0.5)
                for key, _ in events:
                    if key.fd == task_write:
                        try:
                            written = os.write(task_write, pending[:65536])
                        except BlockingIOError:
                            written = 0
                        except BrokenPipeError:
                            written = len(pending)
                        pending = pending[written:]
                        if not pending:
                            sel.unregister(task_write)
                            os.close(task_write)
                            task_write = None
                    else:
                        chunk = os.read(result_read, 65536)
                        if not chunk:
                            sel.unregister(result_read)
                            result_read = None
                            break
                        buffered += chunk
                        *done, buffered = buffered.split(b"\n")
                        for line in done:
                            n, status, start, seconds = line.decode().split()
                            if status == "-":
                                continue
                            results.append((int(n), int(status), float(seconds)))
                            log.write(f"{n}\t:\t{start}\t{seconds}\t0\t0\t{status}\t0\t"
                                      f"{self.rows[int(n) - 1][0]}\n")
                if result_read is None:
                    break
                if self.progress:
                    self.progress.update(len(results))
                # Results gather in the pipe meanwhile (it holds some 1,500):
                # this process wakes a few hundred times a second, not once
                # per run, and leaves the cores to the workers.
                time.sleep(self.PAUSE)
            log.close()
            status = 0
            while self.workers:
                pid = self.workers.pop()
                status = max(status, os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        finally:
            signal.signal(signal.SIGTERM, previous)
            for fd in (task_write, result_read):
                if fd is not None:
                    os.close(fd)
            for pid in self.workers:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            self.workers = []
        return results, status
