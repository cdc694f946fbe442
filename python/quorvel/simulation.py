"""Runs: one in memory, many at once on every core, or one in a working directory."""

import collections
import os

from quorvel import _core

RunStatus = collections.namedtuple("RunStatus", ["status", "stderr"])
RunStatus.__doc__ = """What run_in_dir returns: the program's exit status (0 completed, 1
failed with ReturnMsg.txt holding the reason, 2 for a wrong call) and the line
it writes to standard error (empty when it writes none)."""


def simulate(inputs, tmax, model="clock"):
    """Simulates inputs (a quorvel.Inputs) from time 0 to tmax hours.

    The same run as ``quorvel_99 model tmax`` in a working directory holding
    inputs.write_dir(path, model), with no file read or written. Returns a
    quorvel.Result; a run the program would fail raises quorvel.RunError,
    whose str() is exactly the text the program writes to ReturnMsg.txt.

    Example (the example working directory, ten days)::

        import quorvel
        inputs = quorvel.Inputs.from_dir("examples/lightdark")
        result = quorvel.simulate(inputs, 240)
        result.time, result.data, result.columns
    """
    return _core.simulate(inputs, float(tmax), str(model))


def simulate_many(items, threads=None, model="clock"):
    """Simulates many runs at once: items are (inputs, tmax) pairs.

    The runs are shared among ``threads`` C++ threads (all cores when None)
    with the interpreter's lock released. Returns a list with one entry per
    item, in order: its quorvel.Result, or the quorvel.RunError it failed
    with (returned, not raised). Each result is exactly that of
    simulate(inputs, tmax, model).
    """
    inputs, tmaxes = [], []
    for item in items:
        one, tmax = item
        inputs.append(one)
        tmaxes.append(float(tmax))
    if threads is not None:
        threads = int(threads)
        if threads < 1:
            raise ValueError(f"simulate_many: threads must be at least 1, not {threads}")
    return _core.simulate_many(inputs, tmaxes, str(model), threads)


def run_in_dir(path, tmax, model="clock", mode="run"):
    """Does in the directory path exactly what ``quorvel_99 model tmax mode``
    does there: the same files read, deleted and written, the same
    ReturnMsg.txt.

    tmax is the command-line word (a number is written as Python writes it;
    a text is passed unchanged, so "abc" fails as the program does). Returns
    RunStatus(status, stderr): the exit status and the line the program
    would write to standard error, without the line end ("" for none).
    """
    status, stderr = _core.run_in_dir(os.fspath(path), str(tmax), str(model), str(mode))
    return RunStatus(status, stderr)
