"""The result of one run: its rows in memory, and the files the program writes."""

import dataclasses
import os
from typing import List, Optional

import numpy as np

from quorvel import _core


@dataclasses.dataclass(eq=False, repr=False)
class Result:
    """The result of one run, as numpy arrays.

    time
        the output times (n).
    data
        one row per time, one column per output code (n x len(codes)).
    codes, columns
        the output codes and their names (``OUTPUT_CODES``), one per column.
    light
        the light values in force at each time (n x the schedule's light
        columns), or None without a light schedule.
    temperature
        the temperature in force at each time (n), or None.
    paramvals
        the perturbed parameters' values at each time (n x
        len(perturbed_params)), or None without parameter perturbations.
    perturbed_params
        the perturbed parameter numbers, ascending (the columns of
        paramvals; the first line of ParamVals.txt).
    vern
        the lines of Vern.txt handed back unchanged, or None.
    message
        what ReturnMsg.txt holds after the run: the limit-cycle search's
        outcome, empty after an initial-value run.
    outcome
        "found", "not converged" or "not found" after a limit-cycle search,
        else None.
    floquet
        the found cycle's Floquet multipliers, largest modulus first
        (complex numpy), or None.

    ``result.write_dir(path)`` writes exactly the files the program would
    have written; ``result.to_pandas()`` gives the rows as a DataFrame.
    """

    time: np.ndarray
    data: np.ndarray
    codes: List[int]
    columns: List[str]
    light: Optional[np.ndarray] = None
    temperature: Optional[np.ndarray] = None
    paramvals: Optional[np.ndarray] = None
    perturbed_params: List[int] = dataclasses.field(default_factory=list)
    vern: Optional[List[str]] = None
    message: str = ""
    outcome: Optional[str] = None
    floquet: Optional[np.ndarray] = None

    def write_dir(self, path):
        """Writes the result files the program would have written into path.

        Time.txt and Data.txt always; LD.txt, Temp.txt, Vern.txt and
        ParamVals.txt when the run had them; after a limit-cycle search
        ReturnMsg.txt (the outcome) and, for a found cycle, Floquet.txt.
        Each file is written complete under a temporary name and renamed
        into place.
        """
        _core.write_results(self, os.fspath(path))

    def to_pandas(self):
        """The rows as a pandas DataFrame indexed by time.

        Columns: the output quantities (``columns``), then ``light`` (or
        ``light1``, ``light2``, ... for several light values), ``temperature``
        and ``P<k>`` for each perturbed parameter, where the run has them.
        Needs pandas (Debian: python3-pandas).
        """
        try:
            import pandas
        except ImportError:
            raise ImportError("Result.to_pandas needs pandas, which is not installed "
                              "(Debian: apt-get install python3-pandas)") from None
        frame = pandas.DataFrame(self.data, index=pandas.Index(self.time, name="time"),
                                 columns=_unique(self.columns))
        if self.light is not None:
            if self.light.shape[1] == 1:
                frame["light"] = self.light[:, 0]
            else:
                for k in range(self.light.shape[1]):
                    frame[f"light{k + 1}"] = self.light[:, k]
        if self.temperature is not None:
            frame["temperature"] = self.temperature
        if self.paramvals is not None:
            for k, number in enumerate(self.perturbed_params):
                frame[f"P{number}"] = self.paramvals[:, k]
        return frame

    def __len__(self):
        return len(self.time)

    def __repr__(self):
        parts = [f"rows={len(self.time)}", f"columns={self.columns}"]
        if self.outcome is not None:
            parts.append(f"outcome={self.outcome!r}")
        return "Result(" + ", ".join(parts) + ")"


def _unique(names):
    """names with a repeated name numbered (a code listed twice): y1, y1.2, ..."""
    seen = {}
    unique = []
    for name in names:
        seen[name] = seen.get(name, 0) + 1
        unique.append(name if seen[name] == 1 else f"{name}.{seen[name]}")
    return unique
