"""The local engine: the variants of a sweep on this machine's cores."""

import os
import selectors
import signal
import sys
import time

from quorvel.sweep import runner
from quorvel.sweep.common import JOBLOG


class LocalEngine:
    """Runs variants on this machine: one worker per slot, each starting its runs
    one after another, fed the variants' line numbers through one pipe as they
    become free (so that no slot idles while others have a queue).

    The workers are copies of this process (fork) running the runner's
    worker loop: no interpreter to start per slot."""

    def __init__(self, out, program, slots, progress, rows):
        self.out, self.program, self.slots, self.rows = out, program, slots, rows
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
            status = runner.worker(runner.spawn(self.program), self.out, result_write, index,
                                   stop)
        except Exception as e:
            # its variants left are reported as not finished
            print(f"sweep: a worker stopped: {type(e).__name__}: {e}", file=sys.stderr,
                  flush=True)
        finally:
            os._exit(status)

    def run(self, lines, total):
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
            last_shown = 0.0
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
                now = time.monotonic()
                if self.progress and now - last_shown > 0.2:
                    last_shown = now
                    print(f"\r{len(results)} of {total} runs", end="", file=sys.stderr)
            log.close()
            if self.progress:
                print(f"\r{len(results)} of {total} runs", file=sys.stderr)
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
