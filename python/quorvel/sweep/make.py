"""make: the variants of a design as working directories OUT/0001, ..., each
with its kept inputs, the index, the provenance and inputs.sha256."""

import math
import os
import re
import shutil

from quorvel.sweep import runner
from quorvel.sweep.common import (ARGS_FILE, EXIT_FILE, KEPT_INPUTS, MAX_VARIANTS, RUNNER,
                                  SweepError, command, program_record, read_text, sha256,
                                  write_provenance)
from quorvel.sweep.designs import parse_design, parse_number, variants

# Files of a sweep, not of a run: a variant's kept inputs used as a template
# starts clean.
NOT_COPIED = (ARGS_FILE, KEPT_INPUTS, EXIT_FILE, ".started", ".exit.tmp")


def number_tokens(text):
    return list(re.finditer(r"\S+", text))


def replace_token(text, pos, value):
    """The number at position pos (from 1) of a file of numbers set to value."""
    token = number_tokens(text)[pos - 1]
    return text[:token.start()] + value + text[token.end():]


def set_setting(text, key, value):
    """Every key=... line set to the value; a line appended when there is none."""
    end = "\r\n" if "\r\n" in text else "\n"
    lines = re.findall(r"[^\n]*\n|[^\n]+$", text)
    found = False
    for n, line in enumerate(lines):
        if line.partition("=")[0] == key and "=" in line:
            body = line.rstrip("\r\n")
            lines[n] = f"{key}={value}" + line[len(body):]
            found = True
    if not found:
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += end
        lines.append(f"{key}={value}{end}")
    return "".join(lines)


def parse_args_file(path):
    """The model name and tmax of a template's run.args (either may be None)."""
    import shlex
    words = shlex.split(read_text(path))
    model = tmax = None
    if words and not words[0].startswith("--"):
        if len(words) != 2:
            raise SweepError(f"{path}: expected '--model NAME --tmax H' or 'NAME H'")
        return words[0], words[1]
    it = iter(words)
    for word in it:
        if word == "--model":
            model = next(it, None)
        elif word == "--tmax":
            tmax = next(it, None)
        else:
            raise SweepError(f"{path}: unexpected word '{word}'")
    return model, tmax


def check_positions(factors, template):
    """Every position named must exist in the file it edits, in every variant."""
    keys = [k for f in factors for k in f.keys]
    for kind, name in (("param", "Params.txt"), ("state", "States.txt")):
        wanted = [k for k in keys if k.kind == kind]
        if not wanted:
            continue
        sources = [os.path.join(template, name)]
        for f in factors:
            for n, k in enumerate(f.keys):
                if k.kind == "file" and k.where == name:
                    sources = sorted({f.row(i)[n] for i in range(f.count)})
        for src in sources:
            if not os.path.isfile(src):
                raise SweepError(f"{wanted[0].key}: the template has no {name}")
            have = len(number_tokens(read_text(src)))
            for k in wanted:
                if k.where > have:
                    raise SweepError(f"{k.key}: {src} holds only {have} numbers")


class Template:
    """The template's files, read once: name -> (bytes, mode); its folders apart."""

    def __init__(self, path):
        self.files, self.dirs = {}, []
        for entry in sorted(os.listdir(path)):
            if entry in NOT_COPIED:
                continue
            src = os.path.join(path, entry)
            if os.path.isdir(src):
                self.dirs.append(src)
            else:
                with open(src, "rb") as f:
                    self.files[entry] = (f.read(), os.stat(src).st_mode & 0o7777)

    def checksums(self):
        return {name: sha256(data) for name, (data, _) in self.files.items()}


def variant_files(template, keys, values):
    """The files of one variant: name -> (bytes, mode)."""
    files = dict(template.files)
    for key, value in zip(keys, values):
        if key.kind == "file":
            with open(value, "rb") as f:
                files[key.where] = (f.read(), files.get(key.where, (b"", 0o644))[1])
    for key, value in zip(keys, values):
        if key.kind in ("param", "state", "setting"):
            name = {"param": "Params.txt", "state": "States.txt"}.get(key.kind, "Settings.txt")
            data, mode = files.get(name, (b"", 0o644))
            text = data.decode("latin-1")
            if key.kind == "setting":
                text = set_setting(text, key.where, value)
            else:
                text = replace_token(text, key.where, value)
            files[name] = (text.encode("latin-1"), mode)
    return files


def write_files(root, files):
    os.mkdir(root)
    for name, (data, mode) in files.items():
        fd = os.open(os.path.join(root, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
        with os.fdopen(fd, "wb") as f:
            f.write(data)


def make_variant(root, template, keys, values):
    """OUT/NNNN and its kept inputs; the checksum lines of the kept inputs."""
    files = variant_files(template, keys, values)
    write_files(root, files)
    write_files(os.path.join(root, KEPT_INPUTS), files)
    for src in template.dirs:
        name = os.path.basename(src)
        shutil.copytree(src, os.path.join(root, name))
        shutil.copytree(src, os.path.join(root, KEPT_INPUTS, name))
    base = os.path.basename(root)
    return "".join(f"{sha256(data)}  {base}/{KEPT_INPUTS}/{name}\n"
                   for name, (data, _) in files.items())


def write_runner(out):
    """OUT/job.py: the runner's module file, which needs only python3."""
    shutil.copyfile(runner.__file__, os.path.join(out, RUNNER))


def make(template, out, words, argv, model=None, tmax=None):
    """The sweep OUT of the template and the design words (--model and --tmax
    may be among them, as on the command line); argv: the command's words
    for the provenance. Nothing is created when the request has an error."""
    import tempfile
    rest = []
    it = iter(words)
    for word in it:
        if word in ("--model", "--tmax"):
            value = next(it, None)
            if value is None:
                raise SweepError(f"{word} needs a value")
            if word == "--model":
                model = value
            else:
                tmax = value
        else:
            rest.append(word)
    words = rest
    if not os.path.isdir(template):
        raise SweepError(f"{template}: the template is not a directory")
    args_file = os.path.join(template, ARGS_FILE)
    if os.path.isfile(args_file):
        file_model, file_tmax = parse_args_file(args_file)
        model = model or file_model
        tmax = tmax or file_tmax
    if not model:
        raise SweepError(f"no model name: give --model NAME or write it into {args_file}")
    if "/" in model or not os.path.isfile(os.path.join(template, model + ".ops")):
        raise SweepError(f"--model {model}: the template has no {model}.ops")
    if not words:
        raise SweepError("no KEY=VALUES given")
    factors, design = parse_design(words, model)
    keys = [k for f in factors for k in f.keys]
    if tmax is None and not any(k.kind == "tmax" for k in keys):
        raise SweepError(f"no tmax: give --tmax H, a tmax=VALUES key or write it into "
                         f"{args_file}")
    if tmax is not None:
        parse_number("--tmax", tmax)
    total = math.prod(f.count for f in factors)
    if total > MAX_VARIANTS:
        raise SweepError(f"{' '.join(words)}: {total} variants, more than {MAX_VARIANTS}")
    check_positions(factors, template)
    if (os.path.realpath(out) + os.sep).startswith(os.path.realpath(template) + os.sep):
        raise SweepError(f"{out}: must not lie inside the template {template}")
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        raise SweepError(f"{out}: exists already; give a new directory")

    parent = os.path.dirname(os.path.abspath(out))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix="." + os.path.basename(os.path.abspath(out)) + ".", dir=parent)
    try:
        tpl = Template(template)
        width = max(4, len(str(total)))
        tmax_at = next((n for n, k in enumerate(keys) if k.kind == "tmax"), None)
        header = ["dir", "model", "tmax"] + [k.key for k in keys if k.kind != "tmax"]
        with open(os.path.join(work, "index.tsv"), "w", encoding="latin-1", newline="") as index, \
                open(os.path.join(work, "inputs.sha256"), "w", newline="") as sums:
            index.write("\t".join(header) + "\n")
            for n, values in enumerate(variants(factors), 1):
                name = str(n).zfill(width)
                sums.write(make_variant(os.path.join(work, name), tpl, keys, values))
                run_tmax = tmax if tmax_at is None else values[tmax_at]
                index.write("\t".join([name, model, run_tmax] +
                                      [v for k, v in zip(keys, values) if k.kind != "tmax"])
                            + "\n")
        write_runner(work)
        provenance = {"made": command(argv), "template": os.path.abspath(template),
                      "template_sha256": tpl.checksums(), "model": model, "tmax": tmax,
                      "variants": total, "design": design, **program_record(), "runs": []}
        write_provenance(work, provenance)
        if os.path.isdir(out):
            os.rmdir(out)
        os.rename(work, out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    print(f"{total} variants in {out} (index: {os.path.join(out, 'index.tsv')})")
    return total
