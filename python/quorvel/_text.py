"""The result files as text: rows of numbers separated by white space."""

from quorvel.errors import RunError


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
