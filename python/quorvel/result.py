"""The result of one run: the extension's Result, with the methods written in
Python (the files the program writes, a pandas frame, a column by code)."""

import os

from quorvel import _core

Result = _core.Result


def write_dir(self, path):
    """Writes the result files the program would have written into path.

    Time.txt and Data.txt always; LD.txt, Temp.txt, Vern.txt and
    ParamVals.txt when the run had them; Floquet.txt after a found cycle (a
    Floquet.txt left from before is removed otherwise, as a run does); each
    complete under a temporary name and renamed into place; then
    ReturnMsg.txt when the result carries a message (the search's outcome).
    Byte for byte the program's files.
    """
    _core.write_results(self, os.fspath(path))


def column(self, code):
    """The column of output code ``code`` (its first, if listed twice): a view
    of data, e.g. ``result.column(1)`` for y1."""
    try:
        k = self.codes.index(code)
    except ValueError:
        raise KeyError(f"output code {code} is not among the result's codes {self.codes}") from None
    return self.data[:, k]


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
    light = self.light
    if light is not None:
        if light.shape[1] == 1:
            frame["light"] = light[:, 0]
        else:
            for k in range(light.shape[1]):
                frame[f"light{k + 1}"] = light[:, k]
    if self.temperature is not None:
        frame["temperature"] = self.temperature
    paramvals = self.paramvals
    if paramvals is not None:
        for k, number in enumerate(self.perturbed_params):
            frame[f"P{number}"] = paramvals[:, k]
    return frame


def _repr(self):
    parts = [f"rows={len(self)}", f"codes={self.codes}"]
    if self.outcome is not None:
        parts.append(f"outcome={self.outcome!r}")
    return "quorvel.Result(" + ", ".join(parts) + ")"


def _unique(names):
    """names with a repeated name numbered (a code listed twice): "x", "x.2", ..."""
    seen = {}
    unique = []
    for name in names:
        seen[name] = seen.get(name, 0) + 1
        unique.append(name if seen[name] == 1 else f"{name}.{seen[name]}")
    return unique


Result.write_dir = write_dir
Result.column = column
Result.to_pandas = to_pandas
Result.__repr__ = _repr
