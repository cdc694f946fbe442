"""One run of the program on a copy of a working directory, so that the
template keeps its inputs (a run deletes most of them); the command tools/run
(``python3 -m quorvel.run``).

    import quorvel.run
    done = quorvel.run.run_copy("examples/lightdark", "48")
    done.out, done.status, done.line      # where it ran, the exit status, the outcome

The model is the template's one NAME.ops, or --model NAME of its run.args (as
tools/sweep writes it); TMAX defaults to --tmax of run.args, else 240. The
program is $QUORVEL_99 when set, else quorvel_99 on PATH, else the build
tree's. The inputs of a failed run are the template's, so its line names the
template where the program's message names the directory it ran in.
"""

import argparse
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile

from quorvel.errors import RunError

USAGE = "tools/run TEMPLATE_DIR [TMAX] [OUT_DIR]"
DEFAULT_TMAX = "240"
# A sweep's bookkeeping beside a variant's inputs, not copied.
SWEEP_FILES = ("run.args", ".inputs", ".exit", ".started")

HELP = """\
Runs quorvel_99 once on a copy of TEMPLATE_DIR, so that the template keeps its
inputs (a run deletes most of them), and says how it went.

  TEMPLATE_DIR  a working directory ready for one run; the model is its one
                NAME.ops, or --model NAME of its run.args
  TMAX          the end time in hours (default --tmax of run.args, else 240)
  OUT_DIR       where the run happens: new or empty (default a new scratch
                directory)

Prints where the results are, the one-line outcome and the tools/plot command
that draws them; exits with the program's status. The program is $QUORVEL_99
when set, else quorvel_99 on PATH, else build/entry/quorvel_99."""


@dataclasses.dataclass
class CopyRun:
    """A run on a copy: where (out), what (model, tmax), the program's exit
    status and the one line of its outcome (``completed: N output rows...``,
    or the failure as the program gave it, naming the template)."""

    out: str
    model: str
    tmax: str
    status: int
    line: str
    files: list = dataclasses.field(default_factory=list)


def run_args(template):
    """--model and --tmax of TEMPLATE/run.args (None where not given): for each
    key the word after it, the last --model and the first --tmax."""
    model = tmax = None
    path = os.path.join(template, "run.args")
    if not os.path.isfile(path):
        return model, tmax
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        words = f.read().split()
    k = 0
    while k < len(words):
        value = words[k + 1] if k + 1 < len(words) else ""
        if words[k] == "--model":
            model = value
            k += 1
        elif words[k] == "--tmax":
            tmax = value if tmax is None else tmax
            k += 1
        k += 1
    return model or None, tmax or None


def model_of(template):
    """The model name of a template: run.args' --model, else its one NAME.ops."""
    model, _ = run_args(template)
    if model:
        return model
    found = sorted(f for f in os.listdir(template) if f.endswith(".ops") and
                   not f.startswith("."))
    if not found:
        raise RunError(f"{template} holds no NAME.ops (the output codes), so it names no model")
    if len(found) > 1:
        raise RunError(f"{template} holds several .ops files ({' '.join(found)}); name the "
                       f"model in {template}/run.args (--model NAME)")
    return found[0][:-len(".ops")]


def find_program(tools=None):
    """$QUORVEL_99, else quorvel_99 on PATH, else the checkout's
    build/entry/quorvel_99 (the checkout of the tools folder ``tools``, else
    the build tree this package lies in), as an absolute path."""
    program = os.environ.get("QUORVEL_99") or shutil.which("quorvel_99")
    if not program:
        if tools is not None:
            root = os.path.join(os.path.abspath(tools), os.pardir)
        else:
            root = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir)
        program = os.path.join(os.path.normpath(root), "build", "entry", "quorvel_99")
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise RunError(f"no program at {program}: build it (tools/example does) or set "
                       f"QUORVEL_99")
    return os.path.abspath(program)


def _scratch_dir(out):
    """out made (new or empty) and returned as an absolute path; a new scratch
    directory when out is None."""
    if out is None:
        where = tempfile.mkdtemp(prefix="quorvel_99-run.")
    else:
        try:
            os.makedirs(out, exist_ok=True)
        except OSError as e:
            raise RunError(f"{out}: {e.strerror}") from None
        if not os.path.isdir(out):
            raise RunError(f"{out} is not a directory; give a new or empty OUT_DIR")
        if os.listdir(out):
            raise RunError(f"{out} is not empty; give a new or empty OUT_DIR")
        where = out
    return os.path.abspath(where)


def copy_template(template, out):
    """The template's files into out, without a sweep's bookkeeping; symbolic
    links stay links."""
    for name in sorted(os.listdir(template)):
        if name in SWEEP_FILES:
            continue
        source, target = os.path.join(template, name), os.path.join(out, name)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        elif os.path.isdir(source):
            shutil.copytree(source, target, symlinks=True, copy_function=shutil.copy)
        else:
            shutil.copy(source, target)


def _exit_status(returncode):
    """A child's status as a shell reports it: 128 + N for signal N."""
    return 128 - returncode if returncode < 0 else returncode


def _naming_template(text, out, template):
    """text with the run directory (as given and as the system resolves it)
    replaced by the template."""
    for where in sorted({out, os.path.realpath(out)}, key=len, reverse=True):
        text = text.replace(where, template)
    return text


def _read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().rstrip("\n")
    except OSError:
        return ""


def run_copy(template, tmax=None, out=None, program=None, tools=None):
    """Runs the program on a copy of template in out (new or empty; a new
    scratch directory when None) and returns a CopyRun.

    tmax is the end time as text or a number (default --tmax of run.args, else
    240); program the program's path (default find_program(tools)). A template
    or out that cannot be used raises RunError before anything runs.
    """
    template = os.fspath(template)
    if not os.path.isdir(template):
        raise RunError(f"{template} is not a directory")
    model = model_of(template)
    if tmax is None or tmax == "":
        tmax = run_args(template)[1] or DEFAULT_TMAX
    tmax = tmax if isinstance(tmax, str) else repr(tmax)
    program = os.path.abspath(program) if program else find_program(tools)
    out = _scratch_dir(None if out is None or out == "" else os.fspath(out))
    copy_template(template, out)
    done = subprocess.run([program, model, tmax], cwd=out, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    status = _exit_status(done.returncode)
    message = _read_text(os.path.join(out, "ReturnMsg.txt"))
    if status != 0:
        text = done.stderr.decode("utf-8", "replace").rstrip("\n") or message
        text = _naming_template(text, out, template)
        if text.startswith("quorvel_99: "):
            text = text[len("quorvel_99: "):]
        return CopyRun(out, model, tmax, status, f"failed (exit status {status}): {text}")
    time_file = os.path.join(out, "Time.txt")
    rows = 0
    if os.path.isfile(time_file):
        with open(time_file, "rb") as f:
            rows = f.read().count(b"\n")
    line = f"completed: {rows} output rows"
    # A limit-cycle search reports its outcome in ReturnMsg.txt.
    if os.path.isfile(os.path.join(out, "ReturnMsg.txt")):
        line += f"; ReturnMsg.txt: {message}"
    files = sorted(f for f in os.listdir(out) if not f.startswith("."))
    return CopyRun(out, model, tmax, status, line, files)


class _Parser(argparse.ArgumentParser):
    """Usage errors as the other tools give them: the usage line, then one
    line naming the fault (exit status 2)."""

    def error(self, message):
        print(f"usage: {USAGE}", file=sys.stderr)
        print(f"tools/run: {message}", file=sys.stderr)
        sys.exit(2)


def make_parser():
    parser = _Parser(prog="tools/run", usage=USAGE, description=HELP, add_help=False,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("template", nargs="?", help=argparse.SUPPRESS)
    parser.add_argument("tmax", nargs="?", help=argparse.SUPPRESS)
    parser.add_argument("out", nargs="?", help=argparse.SUPPRESS)
    return parser


def main(argv=None):
    """tools/run TEMPLATE_DIR [TMAX] [OUT_DIR]"""
    argv = sys.argv[1:] if argv is None else list(argv)
    parser = make_parser()
    if "-h" in argv or "--help" in argv:
        parser.print_help()
        return 0
    if not argv:
        parser.error("give the TEMPLATE_DIR to run")
    if len(argv) > 3:
        parser.error(f"{len(argv)} arguments; at most TEMPLATE_DIR, TMAX and OUT_DIR")
    if len(argv[0]) > 1 and argv[0].startswith("-"):
        parser.error(f"unknown option {argv[0]}")
    # (TMAX may be negative: the program runs backwards)
    args = parser.parse_args(["--"] + argv)
    # The commands printed are those of the tools folder the command came from.
    tools = os.environ.get("QV_TOOLS")
    try:
        done = run_copy(args.template, args.tmax, args.out, tools=tools)
    except RunError as e:
        print(f"tools/run: {e}", file=sys.stderr)
        return 2
    print(f"quorvel_99 {done.model} {done.tmax} in {done.out}")
    print(done.line)
    if done.status != 0:
        return done.status
    print("result files: " + "".join(f + " " for f in done.files))
    plot = os.path.join(tools, "plot") if tools else "tools/plot"
    print(f"draw them:    {plot} {done.out}    (writes {done.out}/plot.png)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
