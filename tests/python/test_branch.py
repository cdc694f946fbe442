"""Branches and the range of entrainment from Python: quorvel.branch's table,
events and orbits, quorvel.entrainment's ranges, and the commands
tools/branch and tools/entrainment with their files and refusals."""

import os
import subprocess
import sys

import numpy as np
import pytest

import quorvel
from workdirs import EXAMPLE, ROOT

TOOL_ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}


def read_tsv(path):
    lines = path.read_text().splitlines()
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


@pytest.mark.timeout(60)
def test_branch_in_t_gives_a_table_events_and_orbits():
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    b = quorvel.branch(inputs, "T", 26, max_points=40)
    assert b.end == "bound"
    t = b.table
    assert t.dtype.names[:2] == ("T", "period")
    assert "y1_amplitude" in t.dtype.names and "y12_phase" in t.dtype.names
    assert t.dtype.names[-2:] == ("largest_multiplier", "stable")
    np.testing.assert_array_equal(t["T"], t["period"])
    assert t["T"][0] == 24 and t["T"][-1] == 26
    assert t["stable"].all()
    times, states = b.orbit(len(b) - 1)
    assert states.shape == (len(times), 12)
    assert times[-1] - times[0] == pytest.approx(26, rel=1e-12)
    assert abs(b.multipliers(0)[0]) == pytest.approx(t["largest_multiplier"][0])
    assert b.events[-1].kind == "end" and b.events[-1].detail.startswith("bound")


@pytest.mark.timeout(60)
def test_codes_get_amplitude_and_phase_columns_by_their_short_names(tmp_path):
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    b = quorvel.branch(inputs, "T", 25, max_points=6, codes=[22, 1])
    assert b.codes == [22]
    names = b.table.dtype.names
    assert names.index("removal_y8_amplitude") == names.index("y12_amplitude") + 1
    assert names.index("removal_y8_phase") == names.index("y12_phase") + 1
    assert (b.table["removal_y8_amplitude"] > 0).all()
    assert ((0 <= b.table["removal_y8_phase"]) & (b.table["removal_y8_phase"] < 25)).all()
    # By default the inputs' own codes (the .ops): the states only.
    assert quorvel.branch(inputs, "T", 25, max_points=0).codes == []
    out = tmp_path / "branch"
    subprocess.run([str(ROOT / "tools" / "branch"), str(EXAMPLE), str(out), "--param", "T",
                    "--to", "25", "--max-points", "6", "--codes", "22"], check=True,
                   env=TOOL_ENV, capture_output=True, text=True)
    header, rows = read_tsv(out / "branch.tsv")
    assert "removal_y8_amplitude" in header and "removal_y8_phase" in header
    assert all(len(r) == len(header) for r in rows)


@pytest.mark.timeout(60)
def test_refusals_raise_run_error_naming_the_setting():
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    with pytest.raises(quorvel.RunError, match="none of P1..P50"):
        quorvel.branch(inputs, "Q1", 2)
    with pytest.raises(quorvel.RunError, match="constant light"):
        quorvel.branch(inputs, "P1", 2, free=True)


@pytest.mark.timeout(60)
def test_entrainment_at_two_levels_widens_with_light():
    inputs = quorvel.Inputs.from_dir(EXAMPLE)
    weak, strong = quorvel.entrainment(inputs, [0.02, 0.1])
    assert (weak.low_kind, weak.high_kind) == ("fold", "fold")
    assert strong.T_low < weak.T_low < weak.start_period < weak.T_high < strong.T_high
    assert np.all(np.diff(strong.T) > 0) and len(strong.T) == len(strong.phase)


@pytest.mark.timeout(120)
def test_tools_write_their_files(tmp_path):
    out = tmp_path / "branch"
    subprocess.run([str(ROOT / "tools" / "branch"), str(EXAMPLE), str(out), "--param", "P1",
                    "--to", "1.2", "--max-points", "20"], check=True, env=TOOL_ENV,
                   capture_output=True, text=True)
    header, rows = read_tsv(out / "branch.tsv")
    assert header[:2] == ["P1", "period"] and header[-1] == "stable"
    assert all(len(r) == len(header) for r in rows) and rows[0][-1] in ("yes", "no")
    header, rows = read_tsv(out / "events.tsv")
    assert header == ["P1", "kind", "period", "reason", "detail"]
    assert rows[-1][1] == "end" and rows[-1][3] == "bound"
    assert (out / "branch.png").stat().st_size > 0

    out = tmp_path / "range"
    subprocess.run([str(ROOT / "tools" / "entrainment"), str(EXAMPLE), str(out), "--light", "0.02",
                    "--T", "18..26"], check=True, env=TOOL_ENV, capture_output=True, text=True)
    header, rows = read_tsv(out / "range.tsv")
    assert header == ["light", "T_low", "T_high", "low_kind", "high_kind"]
    assert len(rows) == 1 and rows[0][3:] == ["fold", "fold"]
    assert (out / "range.png").stat().st_size > 0


@pytest.mark.timeout(60)
def test_tool_refusals_exit_with_one_line(tmp_path):
    done = subprocess.run([str(ROOT / "tools" / "branch"), str(EXAMPLE), str(tmp_path / "o"),
                           "--param", "X", "--to", "1"], env=TOOL_ENV, capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert done.stderr.strip().count("\n") == 0 and "none of P1..P50" in done.stderr
    done = subprocess.run([str(ROOT / "tools" / "entrainment"), str(EXAMPLE), str(tmp_path / "o"),
                           "--light", "0.1", "--T", "12-40"], env=TOOL_ENV, capture_output=True,
                          text=True)
    assert done.returncode == 2 and "LO..HI" in done.stderr


@pytest.mark.timeout(60)
@pytest.mark.parametrize("count, why", [("100000000000", "give 0 to 100,000 points"),
                                        ("-1", "give 0 to 100,000 points"),
                                        ("many", "is not a whole number")])
def test_a_point_count_beyond_its_bound_is_a_usage_error(tmp_path, count, why):
    done = subprocess.run([str(ROOT / "tools" / "branch"), str(EXAMPLE), str(tmp_path / "o"),
                           "--param", "T", "--to", "30", "--max-points", count],
                          env=TOOL_ENV, capture_output=True, text=True)
    assert done.returncode == 2 and why in done.stderr and "Traceback" not in done.stderr
    assert not (tmp_path / "o").exists()


@pytest.mark.timeout(60)
def test_the_library_refuses_a_count_beyond_an_int():
    with pytest.raises(ValueError, match="max_points=100000000000"):
        quorvel.branch(quorvel.Inputs.from_dir(EXAMPLE), "T", 30, max_points=10**11)
