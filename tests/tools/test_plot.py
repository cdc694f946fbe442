"""tools/plot: a valid picture of the asked size and format from the example run, a
sweep, its summary and a found limit cycle against its seed; the axes in the
model's words; panels that line up; errors as one line."""

import math
import os
import re
import shutil
import sys

import pytest

from support import (EXAMPLE, PLOT, REPO, SWEEP, need_engine, png_dark, png_size, run_plain,
                     run_tool, vertical_lines)

pytestmark = pytest.mark.timeout(300)

# The name tests/tools/test_prc.py imports.
pngSize = png_size


def plot(*args):
    return run_tool(PLOT, *args)


def svg_text(path):
    """The text of an SVG picture: its <text> elements, in order, unescaped."""
    with open(path, encoding="utf-8") as f:
        svg = f.read()
    assert svg.lstrip().startswith("<?xml") and "<svg" in svg, f"{path}: not an SVG picture"
    texts = re.findall(r"<text\b[^>]*>(.*?)</text>", svg, re.S)
    plain = [re.sub(r"<[^>]+>", "", t) for t in texts]
    return [t.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&").strip()
            for t in plain]


def same_bytes(a, b):
    """Whether two files hold the same bytes (a bool: no diff of two pictures)."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


@pytest.fixture
def gnuplot():
    need_engine(shutil.which("gnuplot"), "gnuplot is not installed (package gnuplot-nox)")


def example_run(scratch, tmax="240", light=True):
    where = os.path.join(scratch, "lightdark")
    shutil.copytree(EXAMPLE, where)
    if not light:
        os.remove(os.path.join(where, "LD.txt"))
    assert run_plain(where, "clock", tmax) == 0
    return where


def cycle_dir(scratch, seed_dir=None):
    """A found cycle of period 24 in DIR; its seed in seed_dir."""
    where = os.path.join(scratch, "cycle")
    os.mkdir(where)
    for d, phase in ((where, 0.0), (seed_dir, 0.7)):
        if d is None:
            continue
        os.makedirs(d, exist_ok=True)
        times = [24 * k / 96 for k in range(97)]
        with open(os.path.join(d, "Time.txt"), "w") as f:
            f.writelines(f"{t:f}\n" for t in times)
        with open(os.path.join(d, "Data.txt"), "w") as f:
            for t in times:
                f.write("".join(f"{1 + math.sin(2 * math.pi * t / 24 + phase + c):f}\t"
                                for c in range(12)) + "\n")
    with open(os.path.join(where, "clock.ops"), "w") as f:
        f.write("1 2 3 4 5 6 7 8 9 10 25 29\n")
    with open(os.path.join(where, "ReturnMsg.txt"), "w") as f:
        f.write("Limit cycle found successfully!")
    return where


@pytest.fixture(scope="module")
def scan(tmp_path_factory):
    """A finished sweep of P1 over three values, with its summary."""
    need_engine(shutil.which("gnuplot"), "gnuplot is not installed (package gnuplot-nox)")
    need_engine(shutil.which("parallel"), "GNU parallel is not installed")
    out = str(tmp_path_factory.mktemp("sweep") / "scan_a")  # an underscore is text, not a subscript
    run_tool(SWEEP, "make", EXAMPLE, out, "--model", "clock", "--tmax", "240",
             "P1=0.9,1.1,1.3", check=True)
    run_tool(SWEEP, "run", out, "-j", "2", check=True)
    run_tool(SWEEP, "summary", out, check=True)
    return out


# ---------------------------------------------------------------- pictures of a run

@pytest.mark.parametrize("args, size", [([], (1200, 900)), (["--size", "640x480"], (640, 480)),
                                        (["--codes", "1,10,8", "--size", "900x300"], (900, 300))])
def test_example_gives_png_of_the_asked_size(gnuplot, tmp_path, args, size):
    where = example_run(str(tmp_path))
    out = str(tmp_path / "picture.png")
    done = plot(where, out, *args)
    assert done.returncode == 0, done.stderr
    assert png_size(out) == size


def test_default_output_beside_the_results(gnuplot, tmp_path):
    where = example_run(str(tmp_path), tmax="48")
    done = plot(where)
    assert done.returncode == 0, done.stderr
    assert png_size(os.path.join(where, "plot.png")) == (1200, 900)


def test_readme_picture_is_this_output(gnuplot, tmp_path):
    out = str(tmp_path / "lightdark.png")
    assert plot(example_run(str(tmp_path)), out).returncode == 0
    assert png_size(os.path.join(REPO, "docs", "lightdark.png")) == png_size(out)


@pytest.mark.parametrize("name, start", [("p.svg", b"<?xml"), ("p.SVG", b"<?xml"),
                                         ("p.pdf", b"%PDF-"), ("p.png", b"\x89PNG")])
def test_the_name_gives_the_format(gnuplot, tmp_path, name, start):
    where = example_run(str(tmp_path), tmax="48")
    out = str(tmp_path / name)
    done = plot(where, out)
    assert done.returncode == 0, done.stderr
    with open(out, "rb") as f:
        assert f.read(len(start)) == start


def test_run_axes_in_the_model_words(gnuplot, tmp_path):
    where = str(tmp_path / "codes")
    shutil.copytree(EXAMPLE, where)
    with open(os.path.join(where, "clock.ops"), "w") as f:
        f.write("1 11 22 40\n")
    assert run_plain(where, "clock", "48") == 0
    out = str(tmp_path / "p.svg")
    assert plot(where, out).returncode == 0
    text = svg_text(out)
    for label in ("code 1 (y1)", "code 11 (source rate of y1)", "code 22 (removal rate of y8)",
                  "code 40", "time (h)", "dark (light 0)"):
        assert label in text


@pytest.mark.parametrize("light, says", [
    (True, "zeitgeber time ZT (h after lights-on, at t = 24 h and every 24 h); "
           "each line that day and the next"),
    (False, "hours from the start of the line's first day (day 1 starts at the first row, "
            "t = 0 h); each line that day and the next"),
])
def test_actogram_time_axis_says_what_it_is(gnuplot, tmp_path, light, says):
    where = example_run(str(tmp_path), tmax="120", light=light)
    out = str(tmp_path / "a.svg")
    done = plot(where, out, "--actogram")
    assert done.returncode == 0, done.stderr
    text = svg_text(out)
    assert says in text
    # the light bar and its label come with zeitgeber time
    assert ("light" in text) == light


# ---------------------------------------------------------------- a limit cycle

def test_limit_cycle_against_its_seed(gnuplot, tmp_path):
    seed = str(tmp_path / "seed")
    where = cycle_dir(str(tmp_path), seed)
    alone = str(tmp_path / "alone.png")
    done = plot(where, alone)
    assert done.returncode == 0, done.stderr
    assert "no seed found" in done.stderr
    with_seed = str(tmp_path / "with-seed.png")
    assert plot(where, with_seed, "--seed", seed).returncode == 0
    assert png_size(with_seed) == (1200, 900)
    assert not same_bytes(alone, with_seed), "the seed was not drawn"
    # a sweep's variant keeps its seed in .inputs
    shutil.copytree(seed, os.path.join(where, ".inputs"))
    kept = str(tmp_path / "kept.png")
    done = plot(where, kept)
    assert done.returncode == 0, done.stderr
    assert "no seed found" not in done.stderr
    assert same_bytes(kept, with_seed), "the seed in .inputs drew another picture"


def test_limit_cycle_right_axis_labelled_and_key_once(gnuplot, tmp_path):
    seed = str(tmp_path / "seed")
    where = cycle_dir(str(tmp_path), seed)
    out = str(tmp_path / "cycle.svg")
    assert plot(where, out, "--seed", seed).returncode == 0
    text = svg_text(out)
    assert text.count("cycle - seed") == 12          # the right axis of every panel
    # one key for the page
    assert [text.count(entry) for entry in ("seed", "cycle", "cycle - seed (right axis)")] == \
        [1, 1, 1]


# ---------------------------------------------------------------- panels that line up

def panel_borders(path, rows):
    """x -> how many panels have their left or right border there (the columns
    of one border, a pixel or two apart, taken together)."""
    width, height, dark = png_dark(path)
    panel = height / rows
    lines = vertical_lines(dark, height, int(0.5 * panel))
    counts = {x: len([r for r in runs if r[1] - r[0] < 1.2 * panel]) for x, runs in lines.items()}
    borders = {}
    for x in sorted(x for x, n in counts.items() if n):
        near = [b for b in borders if x - b <= 2]
        if near:
            borders[near[0]] = max(borders[near[0]], counts[x])
        else:
            borders[x] = counts[x]
    return borders


def test_panels_of_a_sweep_line_up(scan, tmp_path):
    """Every border of a panel lies on a line that every panel of its column shares,
    whatever the colour box and the tic labels take."""
    out = str(tmp_path / "sweep.png")
    done = plot(scan, out, "--codes", "1,5,8,9", "--size", "900x700")
    assert done.returncode == 0, done.stderr
    borders = panel_borders(out, 2)
    assert len(borders) == 4, borders          # two columns, a left and a right border each
    assert set(borders.values()) == {2}, borders


def test_panels_of_a_limit_cycle_line_up(gnuplot, tmp_path):
    seed = str(tmp_path / "seed")
    where = cycle_dir(str(tmp_path), seed)
    # tic labels of other widths in the panels of one column
    with open(os.path.join(where, "Data.txt")) as f:
        rows = [line.split("\t") for line in f.read().splitlines()]
    with open(os.path.join(where, "Data.txt"), "w") as f:
        for row in rows:
            f.write("".join(f"{float(v) * 10 ** (c % 4 * 2):f}\t"
                            for c, v in enumerate(row[:12])) + "\n")
    out = str(tmp_path / "cycle.png")
    done = plot(where, out, "--seed", seed, "--codes", "1,2,3,4", "--size", "900x600")
    assert done.returncode == 0, done.stderr
    borders = panel_borders(out, 2)
    assert len(borders) == 4, borders
    assert set(borders.values()) == {2}, borders


# ---------------------------------------------------------------- a sweep and its summary

@pytest.mark.parametrize("target, args, size", [
    ("", [], (1200, 900)),
    ("", ["--codes", "1,25"], (1200, 900)),
    ("summary.tsv", ["--size", "800x600"], (800, 600)),
    ("summary.tsv", ["--y", "code5_amplitude"], (1200, 900)),
    ("0002", ["--actogram", "--codes", "10"], (1200, 900)),
    ("0002", ["--codes", "1,25,29"], (1200, 900)),
])
def test_sweep_summary_and_actogram(scan, tmp_path, target, args, size):
    picture = str(tmp_path / "picture.png")
    done = plot(os.path.join(scan, target) if target else scan, picture, *args)
    assert done.returncode == 0, done.stderr
    assert png_size(picture) == size


def test_summary_beside_its_table(scan):
    done = plot(os.path.join(scan, "summary.tsv"))
    assert done.returncode == 0, done.stderr
    assert png_size(os.path.join(scan, "summary.png")) == (1200, 900)


def test_summary_axes_in_the_model_words(scan, tmp_path):
    out = str(tmp_path / "summary.svg")
    assert plot(os.path.join(scan, "summary.tsv"), out).returncode == 0
    text = svg_text(out)
    for label in ("period of y1 (h)", "phase of y1 (h after lights-on, ZT)", "P1",
                  "scan_a: period of y1, phase of y1 against P1"):
        assert label in text
    assert not [t for t in text if "code1_" in t]


# ---------------------------------------------------------------- errors

def test_errors_are_one_line(gnuplot, scan, tmp_path):
    scratch = str(tmp_path)
    where = example_run(scratch, tmax="24")
    cycle = cycle_dir(scratch)
    summary = os.path.join(scan, "summary.tsv")
    for args, expected in [
        ([os.path.join(scratch, "nowhere")], "not a directory"),
        ([scratch], "Time.txt: No such file or directory"),
        ([where, "--codes", "1,11"], "output code 11 is not recorded"),
        ([where, "--seed", where], "does not say 'Limit cycle found successfully!'"),
        ([cycle, "--seed", os.path.join(scratch, "nowhere")], "no Time.txt there"),
        ([where, os.path.join(scratch, "no", "such", "p.png")], "the folder"),
        ([where, os.path.join(scratch, "p.jpg")], "p.jpg: the picture's name must end in "
                                                  ".png, .svg or .pdf"),
        ([where, os.path.join(scratch, "plot")], "must end in .png, .svg or .pdf"),
        ([scan, "--actogram"], f"--actogram draws one run, and {scan} is a sweep's folder: "
                               f"give one of its variants, e.g. {scan}/0001"),
        ([summary, "--actogram"], "--actogram: not an option here"),
        ([where, "--y", "code1_period"], "--y: not an option here"),
        ([scan, "--seed", where], "--seed: not an option here"),
        ([summary, "--y", "code7_speed"], "--y code7_speed: no such column"),
        ([summary, "--x", "message"], "--x message: its values are not numbers"),
    ]:
        done = plot(*args)
        assert done.returncode == 2, (args, done.stderr)
        lines = done.stderr.splitlines()
        assert len(lines) == 1, done.stderr
        assert lines[0].startswith("plot: ") and expected in lines[0], (args, lines[0])
    assert not os.path.exists(os.path.join(scratch, "p.jpg"))
    assert not os.path.exists(os.path.join(scan, "plot.png"))


def test_without_gnuplot_it_says_what_installs_it(tmp_path):
    done = run_tool(PLOT, str(tmp_path), env={"PATH": str(tmp_path)})
    assert done.returncode == 2
    assert done.stderr == ("plot: gnuplot is not installed; tools/install-deps installs it "
                           "(the Debian package gnuplot-nox)\n")


@pytest.mark.parametrize("args, expected", [
    ([], "plot: error: the following arguments are required: DIR"),
    (["DIR", "--size", "12x9"], "plot: error: argument --size: 12x9: expected WxH, "
                                "100 to 10000 pixels each"),
    (["DIR", "--codes", "1,x"], "plot: error: argument --codes: 1,x: expected whole numbers"),
    (["DIR", "--codes"], "plot: error: argument --codes: expected one argument"),
    (["DIR", "--colour", "red"], "plot: error: unrecognized arguments: --colour red"),
    (["DIR", "--act"], "plot: error: unrecognized arguments: --act"),
    (["DIR", "A.png", "B.png"], "plot: error: unrecognized arguments: B.png"),
])
def test_usage_errors(args, expected):
    done = plot(*args)
    assert done.returncode == 2
    lines = done.stderr.splitlines()
    assert lines[0].startswith("usage: tools/plot DIR [OUT]")
    assert lines[-1].startswith(expected), lines[-1]
    assert done.stdout == ""


def test_help_is_the_usage_and_the_description():
    done = plot("--help")
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith("usage: tools/plot DIR [OUT] [--codes C1,C2,...]")
    for option in ("--codes", "--seed", "--model", "--size", "--actogram", "--y", "--x"):
        assert f"  {option} " in done.stdout
    assert "zeitgeber time" in done.stdout


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))
