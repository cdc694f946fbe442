"""The designs of a sweep: keys, grids, lists, tables, samples and repeats,
and the variants they give (the first factor varying slowest)."""

import math
import os
import re

from quorvel.sweep.common import MAX_VARIANTS, PARAMETER_COUNT, STATE_COUNT, SweepError

SETTING_KEYS = ("solver", "relt", "abst", "maxStep", "refine", "NMax", "envFile")
NUMERIC_SETTINGS = ("relt", "abst", "maxStep", "refine", "NMax")
RUN_FILES = ("Settings.txt", "Params.txt", "States.txt", "LD.txt", "Temp.txt",
             "Vern.txt", "Time.txt", "Data.txt")
MODEL_SUFFIXES = (".ops", ".pmpt", ".stpt")


def parse_number(key, text):
    try:
        float(text)
    except ValueError:
        raise SweepError(f"{key}={text}: '{text}' is not a number") from None
    return text


def grid_values(key, text):
    """START:STOP:STEP as exact decimals, without building the list: the count
    and index -> value."""
    import decimal
    parts = text.split(":")
    if len(parts) != 3:
        raise SweepError(f"{key}={text}: a grid is START:STOP:STEP")
    try:
        start, stop, step = (decimal.Decimal(p) for p in parts)
    except decimal.InvalidOperation:
        raise SweepError(f"{key}={text}: a grid is three numbers START:STOP:STEP") from None
    if not all(d.is_finite() for d in (start, stop, step)):
        raise SweepError(f"{key}={text}: a grid needs finite numbers")
    if step == 0:
        raise SweepError(f"{key}={text}: the step of a grid must not be 0")
    try:
        steps = (stop - start) / step
    except decimal.Overflow:
        steps = decimal.Decimal("Infinity")
    if steps >= MAX_VARIANTS:
        # counted before it is made a whole number, which could hold a
        # million digits
        if steps < 10 ** 12:
            raise SweepError(f"{key}={text}: {int(steps) + 1} variants, more than "
                             f"{MAX_VARIANTS}")
        raise SweepError(f"{key}={text}: more than {MAX_VARIANTS} variants")
    count = int(math.floor(steps)) + 1 if steps >= 0 else 0
    return count, lambda i: str(start + i * step)


class Key:
    """What one key changes in a variant."""

    def __init__(self, key, kind, where, numeric):
        self.key = key
        self.kind = kind        # "param", "state", "tmax", "setting", "file", "repeat"
        self.where = where      # position, setting key or file name
        self.numeric = numeric


def parse_key(key, model):
    match = re.fullmatch(r"([Py])(\d+)", key)
    if match:
        kind, limit = ("param", PARAMETER_COUNT) if match[1] == "P" else ("state", STATE_COUNT)
        pos = int(match[2])
        if not 1 <= pos <= limit:
            raise SweepError(f"{key}: position {pos} is outside 1..{limit}")
        return Key(key, kind, pos, True)
    if key == "tmax":
        return Key(key, "tmax", None, True)
    if key in SETTING_KEYS:
        return Key(key, "setting", key, key in NUMERIC_SETTINGS)
    if key in RUN_FILES or key in [model + s for s in MODEL_SUFFIXES]:
        return Key(key, "file", key, False)
    raise SweepError(f"{key}: unknown key")


def check_value(key, value, origin):
    """One value of a key, wherever it came from (origin names it in messages)."""
    if value == "":
        raise SweepError(f"{origin}: an empty value")
    if any(c in value for c in "\t\r\n"):
        raise SweepError(f"{key.key}: a value must not hold a tab or a line end")
    if key.numeric:
        try:
            number = float(value)
        except ValueError:
            raise SweepError(f"{origin}: '{value}' is not a number") from None
        if not math.isfinite(number):
            raise SweepError(f"{origin}: '{value}' is not a finite number")
    elif key.kind == "file" and not os.path.isfile(value):
        raise SweepError(f"{origin}: {value} is not a file")
    return value


class Factor:
    """Keys that change together, and their values: count rows of one value per key."""

    def __init__(self, keys, count, row):
        self.keys = keys
        self.count = count
        self.row = row          # index -> list of value texts, one per key


def values_of(key, text, word):
    """The values of KEY=VALUES: a count and index -> value."""
    import glob
    import itertools
    if key.kind == "file":
        paths = []
        for pattern in text.split(",") if text != "" else []:
            if any(c in pattern for c in "*?["):
                found = list(itertools.islice(glob.iglob(pattern), MAX_VARIANTS + 1))
                paths.extend(sorted(found))
            else:
                paths.append(pattern)
            if len(paths) > MAX_VARIANTS:
                raise SweepError(f"{word}: more than {MAX_VARIANTS} files, more than "
                                 f"{MAX_VARIANTS} variants")
        if not paths:
            raise SweepError(f"{word}: empty grid (no file matches)")
        for path in paths:
            if any(c in path for c in "\t\r\n"):
                raise SweepError(f"{key.key}: a file name must not hold a tab or a line end")
            if not os.path.isfile(path):
                raise SweepError(f"{word}: {path} is not a file")
        return len(paths), lambda i: paths[i]
    if key.numeric and ":" in text:
        count, value = grid_values(key.key, text)
    else:
        items = text.split(",") if text != "" else []
        for item in items:
            if item == "":
                raise SweepError(f"{word}: an empty value in the list")
            check_value(key, item, word)
        count, value = len(items), lambda i: items[i]
    if count == 0:
        raise SweepError(f"{word}: empty grid")
    return count, value


def zipped(factors):
    """Factors stepped together, as one."""
    keys = [k for f in factors for k in f.keys]
    return Factor(keys, factors[0].count, lambda i: [v for f in factors for v in f.row(i)])


def table_factor(path, model):
    """One variant per line of a TSV file whose header line names the keys."""
    if not os.path.isfile(path):
        raise SweepError(f"--table {path}: not a file")
    lines = []
    with open(path, encoding="latin-1", newline="") as f:
        for line in f:
            lines.append(line.rstrip("\r\n"))
            if len(lines) > MAX_VARIANTS + 1 and line.strip():
                raise SweepError(f"--table {path}: more than {MAX_VARIANTS} lines of values, "
                                 f"more than {MAX_VARIANTS} variants")
    while lines and lines[-1] == "":
        lines.pop()
    if not lines or lines[0] == "":
        raise SweepError(f"--table {path}: no header line naming the keys")
    names = lines[0].split("\t")
    keys = []
    for name in names:
        if any(k.key == name for k in keys):
            raise SweepError(f"--table {path}: {name}: the key is given twice")
        keys.append(parse_key(name, model))
    rows = []
    for n, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != len(keys):
            raise SweepError(f"{path}:{n}: {len(fields)} values for {len(keys)} keys")
        rows.append([check_value(k, v, f"{path}:{n}: {k.key}") for k, v in zip(keys, fields)])
    if not rows:
        raise SweepError(f"--table {path}: no line of values after the header")
    return Factor(keys, len(rows), lambda i: rows[i])


def parse_range(text, word):
    low, _, high = text.partition("..")
    try:
        lo, hi = float(low), float(high)
    except ValueError:
        raise SweepError(f"{word}: a range is LOW..HIGH, two numbers") from None
    if not (math.isfinite(lo) and math.isfinite(hi)) or not lo < hi:
        raise SweepError(f"{word}: a range needs finite LOW < HIGH")
    return lo, hi


def sample_factor(kind, count, seed, ranges):
    """count samples over the ranges [(key, lo, hi)], from random.Random(seed).random().

    random: sample by sample, key by key, lo + (hi - lo) u.
    lhs:    key by key, a permutation p of 0..count-1 (Fisher-Yates from the
            last place down, j = floor(u (i + 1))), then sample by sample
            lo + (hi - lo) (p[i] + u) / count: one sample in each of the count
            equal strata of every key's range.
    """
    import random
    draw = random.Random(seed).random
    rows = [[None] * len(ranges) for _ in range(count)]
    if kind == "random":
        for row in rows:
            for k, (_, lo, hi) in enumerate(ranges):
                row[k] = repr(lo + (hi - lo) * draw())
    else:
        for k, (_, lo, hi) in enumerate(ranges):
            perm = list(range(count))
            for i in reversed(range(1, count)):
                j = int(draw() * (i + 1))
                perm[i], perm[j] = perm[j], perm[i]
            for i, row in enumerate(rows):
                row[k] = repr(lo + (hi - lo) * (perm[i] + draw()) / count)
    return Factor([key for key, _, _ in ranges], count, lambda i: rows[i])


def count_value(word, value, least=1):
    """A whole number of at least least and at most MAX_VARIANTS, from its text."""
    if value is None or not re.fullmatch(r"[0-9]+", value) or int(value[:20]) < least:
        raise SweepError(f"{word} needs a whole number of at least {least}")
    if len(value) > 20 or int(value) > MAX_VARIANTS:
        raise SweepError(f"{word} {value[:20]}{'...' if len(value) > 20 else ''}: more than "
                         f"{MAX_VARIANTS}")
    return int(value)


def parse_design(words, model):
    """The factors of a request, in order (the first varies slowest), and the
    design's record for the provenance."""
    factors, ranges, seen = [], [], set()
    sample = seed = repeat = None
    sample_place = None
    it = iter(words)

    def new_keys(keys):
        for k in keys:
            if k.key in seen:
                raise SweepError(f"{k.key}: the key is given twice")
            seen.add(k.key)

    for word in it:
        if word in ("--random", "--lhs"):
            if sample:
                raise SweepError(f"{word}: one sample per sweep (--random or --lhs, once)")
            sample = (word[2:], count_value(word, next(it, None)))
            continue
        if word == "--seed":
            value = next(it, None)
            if value is None or not re.fullmatch(r"[0-9]{1,30}", value):
                raise SweepError("--seed needs a whole number (of at most 30 digits)")
            seed = int(value)
            continue
        if word == "--repeat":
            repeat = count_value(word, next(it, None))
            continue
        if word == "--table":
            path = next(it, None)
            if path is None:
                raise SweepError("--table needs a file")
            factor = table_factor(path, model)
            new_keys(factor.keys)
            factors.append(factor)
            continue
        if word.startswith("--"):
            raise SweepError(f"make: unknown option '{word}'")
        together = word.startswith("+")
        body = word[1:] if together else word
        name, eq, text = body.partition("=")
        if not eq:
            raise SweepError(f"{word}: expected KEY=VALUES")
        key = parse_key(name, model)
        new_keys([key])
        if ".." in text and ":" not in text and "," not in text and key.kind != "file":
            if together:
                raise SweepError(f"{word}: a range is sampled, not zipped")
            if not key.numeric:
                raise SweepError(f"{word}: a range needs a numeric key")
            lo, hi = parse_range(text, word)
            ranges.append((key, lo, hi))
            if sample_place is None:
                sample_place = len(factors)
            continue
        count, value = values_of(key, text, word)
        factor = Factor([key], count, lambda i, value=value: [value(i)])
        if together:
            if not factors or sample_place == len(factors):
                raise SweepError(f"{word}: nothing before it to step together with")
            before = factors[-1]
            if before.count != count:
                raise SweepError(f"{word}: {count} values, but {before.keys[0].key} has "
                                 f"{before.count}; zipped keys need as many")
            factors[-1] = zipped([before, factor])
        else:
            factors.append(factor)
    if ranges and not sample:
        raise SweepError(f"{ranges[0][0].key}=LOW..HIGH: a range needs --random N or --lhs N")
    if sample and not ranges:
        raise SweepError(f"--{sample[0]} {sample[1]}: no KEY=LOW..HIGH range to sample")
    if seed is not None and not sample:
        raise SweepError("--seed: there is no --random or --lhs sample")
    design = {}
    if sample:
        seed = 1 if seed is None else seed
        factors.insert(sample_place, sample_factor(sample[0], sample[1], seed, ranges))
        design = {"sample": sample[0], "count": sample[1], "seed": seed,
                  "ranges": {k.key: [lo, hi] for k, lo, hi in ranges}}
    if repeat:
        factors.append(Factor([Key("repeat", "repeat", None, True)], repeat,
                              lambda i: [str(i + 1)]))
        design["repeat"] = repeat
    if not factors:
        raise SweepError("no KEY=VALUES given")
    return factors, design


def variants(factors):
    """Every variant's values, one per key, the first factor varying slowest."""
    indices = [0] * len(factors)
    total = math.prod(f.count for f in factors)
    for _ in range(total):
        values = [v for f, i in zip(factors, indices) for v in f.row(i)]
        yield values
        for k in reversed(range(len(factors))):
            indices[k] += 1
            if indices[k] < factors[k].count:
                break
            indices[k] = 0
