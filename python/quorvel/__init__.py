"""quorvel: the twelve-equation oscillator model of quorvel_99, run in memory.

The same runs as the program ``quorvel_99 <model> <tmax>`` in a working
directory, with the inputs and results as Python objects and numpy arrays:

    import quorvel
    inputs = quorvel.Inputs.from_dir("examples/lightdark")   # deletes nothing
    result = quorvel.simulate(inputs, 240)                    # quorvel.Result
    result.time, result.data, result.columns

- Inputs: the inputs of one run (settings, parameters, states, output codes,
  schedules, perturbations, seed); from_dir and write_dir.
- simulate(inputs, tmax, model="clock"): one run; raises RunError.
- simulate_many(items, threads=None): many (inputs, tmax) runs on all cores.
- run_in_dir(path, tmax, model="clock", mode="run"): the program's run in a
  working directory, files and all.
- Result: time, data, codes, columns, light, temperature, paramvals, vern,
  message, outcome, floquet, warnings; write_dir and to_pandas.
- branch(inputs, param, stop, free=False, ...): the branch of cycles in one
  parameter by continuation (quorvel.branches.Branch: table, events, orbit).
- entrainment(inputs, lights, photoperiod=None, t_range=(12, 40)): the range
  of entrainment at each light level (quorvel.ranges.Range).
- quorvel.rhythm: period, phase, amplitude and entrainment of a run's columns
  (analyse(result) in memory, or on a run directory); the command tools/rhythm.
- quorvel.prc: the phase-response curve to light pulses, in memory
  (curve(inputs, ...) returns its table); the command tools/prc.
- quorvel.plot: pictures of a run (a Result in memory or a run directory), a
  sweep and its summary with gnuplot (run(result_or_dir, out)); tools/plot.
- quorvel.run: the program on a copy of a template (run_copy(template, tmax,
  out)), the template left whole; the command tools/run.
- RunError: str() is the text of ReturnMsg.txt.
- PARAMETER_COUNT, STATE_COUNT, OUTPUT_CODES (code -> name): model facts.
"""

from quorvel._core import OUTPUT_CODES, PARAMETER_COUNT, STATE_COUNT, __version__
from quorvel.branches import Branch, Event, branch
from quorvel.errors import RunError
from quorvel.inputs import PMPT_DTYPE, STPT_DTYPE, Inputs
from quorvel.ranges import Range, entrainment
from quorvel.result import Result
from quorvel.simulation import RunStatus, run_in_dir, simulate, simulate_many

_SUBMODULES = ("rhythm", "prc", "plot", "run")


def __getattr__(name):
    # The tools' modules are imported on first use: ``import quorvel`` loads
    # only what a run needs.
    if name in _SUBMODULES:
        import importlib
        return importlib.import_module(f"quorvel.{name}")
    raise AttributeError(f"module 'quorvel' has no attribute {name!r}")


__all__ = [
    "Inputs", "Result", "RunError", "RunStatus", "simulate", "simulate_many", "run_in_dir",
    "PARAMETER_COUNT", "STATE_COUNT", "OUTPUT_CODES", "PMPT_DTYPE", "STPT_DTYPE", "__version__",
    "branch", "Branch", "Event", "entrainment", "Range",
]
