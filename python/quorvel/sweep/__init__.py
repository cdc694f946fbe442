"""quorvel.sweep: many independent runs of the model, a parameter scan or a
set of schedules, as the command tools/sweep (``python3 -m quorvel.sweep``).

- designs: the keys, grids, lists, tables, samples and repeats of a design
- make: the variants' working directories, the index and the provenance
- runner: runs variants (copied into a sweep as job.py for GNU parallel and
  Slurm; standard library only)
- engines: the sweep's lock, rounds, resume and reports; run
- local, parallel, slurm: the engines
- collect, summary: the results in one file, one line per variant
- cli: the command line

Errors are quorvel.sweep.SweepError (a quorvel.RunError) whose text is the
one line the user sees.
"""

from quorvel.sweep.common import SweepError

__all__ = ["SweepError"]
