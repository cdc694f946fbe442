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
            runner.say(done.stderr)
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
            return pid
        status = 1
        try:
            stop = runner.Stop()
            signal.signal(signal.SIGTERM, stop)
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.dup2(task_read, 0)
            for fd in (task_read, task_write, result_read):
                if fd is not None:
                    os.close(fd)
            status = runner.worker(self.make_run(), self.out, result_write, index, stop)
        except Exception as e:
            # its variants left are reported as not finished
            print(f"sweep: a worker stopped: {type(e).__name__}: {e}", file=sys.stderr,
                  flush=True)
        finally:
            os._exit(status)

    def _crashed(self, line, signum):
        """The exit status of a run that a signal ended in-process, kept as the
        runner keeps a program's (128 + the signal), and reported as it is; None
        for a signal that stops a run from outside (not a result)."""
        if signum in runner.CUT_SHORT:
            return None
        status = 128 + signum
        where = os.path.join(self.out, self.rows[line - 1][0])
        try:
            temporary = os.path.join(where, ".exit.tmp")
            with open(temporary, "w") as f:
                f.write(f"{status}\n")
            os.rename(temporary, os.path.join(where, ".exit"))
        except OSError as e:
            runner.say(f"{where}: not run: {e.filename or where}: {e.strerror}")
            return None
        try:
            with open(os.path.join(where, "ReturnMsg.txt"), encoding="latin-1") as f:
                msg = f.read()
        except OSError:
            msg = ""
        runner.say(f"{where}: quorvel_99 exited with status {status}: {msg}")
        return status

    def run(self, lines):
        """Runs the variants of the given index lines; their (line, status,
        seconds) and the highest exit status of a worker.

        A worker that a signal ends (a crash of the run it makes, or a kill
        from outside) is replaced while variants are left; its run's variant
        gets the exit status 128 + the signal, as a program's run would, or
        none for the signals that stop a run from outside."""
        task_read, task_write = os.pipe()
        result_read, result_write = os.pipe()
        previous = signal.signal(signal.SIGTERM, self.stop)
        results = []
        status = 0
        try:
            index = {n: row[:3] for n, row in enumerate(self.rows, 1)}
            alive = set()
            for _ in range(min(self.slots, len(lines))):
                alive.add(self._start_worker(task_read, task_write, result_read, result_write,
                                             index))
            os.set_blocking(task_write, False)
            os.set_blocking(result_read, False)
            pending = b"".join(b"%7d\n" % n for n in lines)
            sel = selectors.DefaultSelector()
            sel.register(result_read, selectors.EVENT_READ)
            sel.register(task_write, selectors.EVENT_WRITE)
            buffered = b""
            running = {}        # worker -> the line of the run it makes
            ended = set()       # workers that said they end
            replaced = 0
            reported = 0        # runs ended, with a result or none
            log = open(os.path.join(self.out, JOBLOG), "a")

            def drain():
                nonlocal buffered, reported
                while True:
                    try:
                        chunk = os.read(result_read, 65536)
                    except BlockingIOError:
                        return
                    if not chunk:
                        return
                    buffered += chunk
                    *done, buffered = buffered.split(b"\n")
                    for record in done:
                        words = record.decode().split()
                        if words[1] == ">":
                            running[int(words[2])] = int(words[0])
                            continue
                        if words[1] == ".":
                            ended.add(int(words[2]))
                            continue
                        n, code, start, seconds, pid = words
                        running.pop(int(pid), None)
                        reported += 1
                        if code == "-":
                            continue
                        results.append((int(n), int(code), float(seconds)))
                        log.write(f"{n}\t:\t{start}\t{seconds}\t0\t0\t{code}\t0\t"
                                  f"{self.rows[int(n) - 1][0]}\n")

            while alive:
                if self.stopped and task_write is not None:
                    sel.unregister(task_write)
                    os.close(task_write)
                    task_write = None
                for key, _ in sel.select(timeout=0.5):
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
                drain()
                for pid in list(alive):
                    got, wait_status = os.waitpid(pid, 0 if pid in ended else os.WNOHANG)
                    if got == 0:
                        continue
                    alive.discard(pid)
                    self.workers.remove(pid)
                    code = os.waitstatus_to_exitcode(wait_status)
                    if code >= 0:
                        status = max(status, code)
                        continue
                    drain()
                    line = running.pop(pid, None)
                    if line is not None:
                        crashed = self._crashed(line, -code)
                        if crashed is not None:
                            results.append((line, crashed, 0.0))
                            log.write(f"{line}\t:\t{time.time():.3f}\t0\t0\t0\t{crashed}\t0\t"
                                      f"{self.rows[line - 1][0]}\n")
                    if not self.stopped and replaced < len(lines):
                        replaced += 1
                        alive.add(self._start_worker(task_read, task_write, result_read,
                                                     result_write, index))
                if self.progress:
                    self.progress.update(len(results))
                # Results gather in the pipe meanwhile (it holds some 1,500):
                # this process wakes a few hundred times a second, not once
                # per run, and leaves the cores to the workers. The last
                # runs' results are taken as they come, so that the end is
                # seen at once.
                if alive and len(lines) - reported > len(alive):
                    time.sleep(self.PAUSE)
            drain()
            log.close()
        finally:
            signal.signal(signal.SIGTERM, previous)
            for fd in (task_read, task_write, result_read, result_write):
                if fd is not None:
                    os.close(fd)
            for pid in self.workers:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            self.workers = []
        return results, status
