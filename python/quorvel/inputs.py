"""The inputs of one run, as the program reads them from a working directory."""

import copy as _copy
import dataclasses
import os
from typing import Dict, List, Optional

import numpy as np

from quorvel import _core

# The record layouts of <model>.pmpt and <model>.stpt, one field per column of
# the file, in the file's order.
PMPT_DTYPE = np.dtype([("param", "f8"), ("on", "f8"), ("off", "f8"), ("size", "f8"), ("kind", "U1")])
STPT_DTYPE = np.dtype([("state", "f8"), ("time", "f8"), ("size", "f8"), ("kind", "U1")])


def _floats(value, ndim, name):
    """value as a new float64 array of ndim dimensions (None stays None)."""
    if value is None:
        return None
    array = np.array(value, dtype=np.float64)
    if ndim == 2 and array.ndim == 1 and array.size == 0:
        array = array.reshape(0, 2)
    if array.ndim != ndim:
        raise ValueError(f"Inputs.{name} must have {ndim} dimension(s), not {array.ndim}")
    return array


def _records(value, dtype, name):
    """value (a structured array, or rows of the file's columns) as a new array of dtype."""
    if value is None:
        return None
    if isinstance(value, np.ndarray) and value.dtype.names:
        array = np.empty(value.shape, dtype=dtype)
        for field in dtype.names:
            array[field] = value[field]
        return array.ravel()
    rows = [tuple(row) for row in value]
    for k, row in enumerate(rows):
        if len(row) != len(dtype.names):
            raise ValueError(
                f"Inputs.{name} row {k} has {len(row)} fields; a record has {len(dtype.names)}: "
                + ", ".join(dtype.names))
        if not isinstance(row[-1], str) or len(row[-1]) != 1:
            raise ValueError(f"Inputs.{name} row {k}: the kind is one letter, not {row[-1]!r}")
    return np.array(rows, dtype=dtype)


@dataclasses.dataclass(eq=False, repr=False)
class Inputs:
    """The inputs of one run: what the program reads from a working directory.

    Fields (every one a keyword argument of the constructor):

    settings
        dict of Settings.txt keys to their text, e.g. ``{"solver": "ode45",
        "relt": "1e-6", "abst": "1e-9", "maxStep": "1", "refine": "1"}``.
    params
        the parameters P1..P50 (numpy float64; the model needs
        ``PARAMETER_COUNT``).
    states
        the initial states y1..y12 (numpy float64, ``STATE_COUNT``).
    codes
        the output codes of <model>.ops (list of int; names in
        ``OUTPUT_CODES``), one column of the result each.
    ld
        the light schedule LD.txt as rows of a time and its light values
        (numpy, n x 2 or wider), or None for none.
    temp
        the temperature schedule Temp.txt as rows of time and temperature
        (numpy, n x 2), or None.
    vern
        the lines of Vern.txt with their line ends (list of str), or None.
    pmpt
        the parameter perturbations of <model>.pmpt, one record per row
        (numpy structured array of ``PMPT_DTYPE``: param, on, off, size,
        kind), or None. Rows may also be given as tuples.
    stpt
        the state perturbations of <model>.stpt (``STPT_DTYPE``: state,
        time, size, kind), or None.
    seed_time, seed_data
        the seed of a limit-cycle search (Time.txt, and Data.txt as rows of
        twelve states), or None.
    warnings
        what ``from_dir`` noticed without failing (list of str): the lines
        the program writes on standard error after ``quorvel_99: warning:``
        for that directory, e.g. ``Settings.txt line 6: unknown key relTol
        is ignored: ...``. Not an input of the run: ``simulate`` hands them
        on at the start of ``Result.warnings``; ``write_dir`` writes none.

    ``Inputs.from_dir(path)`` reads a working directory without deleting
    anything; ``inputs.copy(params=...)`` gives a changed copy, e.g. for a
    scan.
    """

    settings: Dict[str, str] = dataclasses.field(default_factory=dict)
    params: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0))
    states: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0))
    codes: List[int] = dataclasses.field(default_factory=list)
    ld: Optional[np.ndarray] = None
    temp: Optional[np.ndarray] = None
    vern: Optional[List[str]] = None
    pmpt: Optional[np.ndarray] = None
    stpt: Optional[np.ndarray] = None
    seed_time: Optional[np.ndarray] = None
    seed_data: Optional[np.ndarray] = None
    warnings: List[str] = dataclasses.field(default_factory=list)

    def __post_init__(self):
        self.settings = {str(k): str(v) for k, v in dict(self.settings).items()}
        self.params = _floats(self.params, 1, "params")
        self.states = _floats(self.states, 1, "states")
        self.codes = [int(c) for c in self.codes]
        for code in self.codes:
            if not -2**31 <= code < 2**31:
                raise ValueError(f"Inputs.codes: {code} is out of the range of an output code")
        self.ld = _floats(self.ld, 2, "ld")
        self.temp = _floats(self.temp, 2, "temp")
        self.vern = None if self.vern is None else [str(line) for line in self.vern]
        self.pmpt = _records(self.pmpt, PMPT_DTYPE, "pmpt")
        self.stpt = _records(self.stpt, STPT_DTYPE, "stpt")
        self.seed_time = _floats(self.seed_time, 1, "seed_time")
        self.seed_data = _floats(self.seed_data, 2, "seed_data")
        self.warnings = [str(line) for line in self.warnings]

    @classmethod
    def from_dir(cls, path, model="clock"):
        """Reads the inputs of a working directory, deleting nothing.

        The files are those the program reads for ``quorvel_99 model tmax``:
        Settings.txt, <model>.ops, Params.txt, States.txt, and when present
        LD.txt, Temp.txt, Vern.txt, <model>.pmpt, <model>.stpt and, for
        ``solver=bvp4c``, the seed Time.txt and Data.txt. A file the program
        would fail on raises RunError with the program's text; what it
        would only warn about is in the inputs' ``warnings``.
        """
        return cls(**_core.read_inputs(os.fspath(path), str(model)))

    def write_dir(self, path, model="clock"):
        """Writes these inputs as the input files of a working directory.

        ``quorvel_99 model tmax`` run there then does what ``simulate(self,
        tmax, model)`` does. Files of inputs that are None are not written.
        """
        _core.write_inputs(self, os.fspath(path), str(model))

    def copy(self, **changes):
        """A copy that shares no array or list with this one, with changes.

        ``base.copy(params=p)`` is base with other parameters.
        """
        fields = {f.name: _copy.deepcopy(getattr(self, f.name)) for f in dataclasses.fields(self)}
        fields.update(changes)
        return type(self)(**fields)

    def __repr__(self):
        parts = [f"solver={self.settings.get('solver')!r}", f"codes={self.codes}"]
        for name in ("ld", "temp", "pmpt", "stpt", "seed_time"):
            value = getattr(self, name)
            if value is not None:
                parts.append(f"{name}={len(value)} rows")
        if self.vern is not None:
            parts.append(f"vern={len(self.vern)} lines")
        if self.warnings:
            parts.append(f"warnings={len(self.warnings)}")
        return "Inputs(" + ", ".join(parts) + ")"
