"""The tools' files as text: rows of numbers separated by white space, read;
tables written whole or not at all."""

import os
import threading

from quorvel.errors import RunError


def write_replacing(path, text, encoding="utf-8"):
    """Writes text to path as a complete new file renamed over the old one,
    so that a failed write leaves the earlier file as it was. The temporary
    name is this process's and thread's own, created anew (never through a
    file or link left at that name). Text that is no UTF-8 (a path's bytes)
    passes byte for byte."""
    temporary = f"{path}.tmp{os.getpid()}.{threading.get_ident()}"
    try:
        os.unlink(temporary)
    except FileNotFoundError:
        pass
    try:
        with open(temporary, "x", encoding=encoding, errors="surrogateescape") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def read_rows(path, what):
    """The rows of numbers of a result file, one list per line; a file that
    cannot be read, or a line that is not numbers, raises RunError naming it."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise RunError(f"{path}: {e.strerror}") from None
    rows = []
    for n, line in enumerate(lines, 1):
        try:
            rows.append([float(w) for w in line.split()])
        except ValueError:
            raise RunError(f"{path}: line {n} is not a row of {what}") from None
    return rows
