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

# The extension's Result gets its Python methods (write_dir, to_pandas, ...)
# here, before any run can make one; it needs nothing but the extension.
from quorvel import result  # noqa: F401

# The public names and the module each comes from. They are imported on first
# use (PEP 562), so that ``import quorvel.sweep``, ``quorvel._core`` and
# run_in_dir load neither numpy nor the modules that need it.
_ORIGIN = {
    "OUTPUT_CODES": "_core", "PARAMETER_COUNT": "_core", "STATE_COUNT": "_core",
    "__version__": "_core",
    "Branch": "branches", "Event": "branches", "branch": "branches",
    "RunError": "errors",
    "PMPT_DTYPE": "inputs", "STPT_DTYPE": "inputs", "Inputs": "inputs",
    "Range": "ranges", "entrainment": "ranges",
    "Result": "result",
    "RunStatus": "simulation", "run_in_dir": "simulation", "simulate": "simulation",
    "simulate_many": "simulation",
}
# The modules of those names, also imported on first use; and the tools'
# modules, which dir() leaves out (help(quorvel) would import them all).
_MODULES = ("_core", "branches", "errors", "inputs", "ranges", "result", "simulation")
_TOOLS = ("rhythm", "prc", "plot", "run")

__all__ = [
    "Inputs", "Result", "RunError", "RunStatus", "simulate", "simulate_many", "run_in_dir",
    "PARAMETER_COUNT", "STATE_COUNT", "OUTPUT_CODES", "PMPT_DTYPE", "STPT_DTYPE", "__version__",
    "branch", "Branch", "Event", "entrainment", "Range",
]


def __getattr__(name):
    import importlib
    if name in _ORIGIN:
        value = getattr(importlib.import_module(f"quorvel.{_ORIGIN[name]}"), name)
    elif name in _MODULES or name in _TOOLS:
        value = importlib.import_module(f"quorvel.{name}")
    else:
        raise AttributeError(f"module 'quorvel' has no attribute {name!r}")
    # found once: later look-ups do not come here
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_ORIGIN) | set(_MODULES))
