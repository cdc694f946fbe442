"""The tools' tables are written whole or not at all (quorvel._text)."""

import os
import threading

import pytest

from quorvel._text import write_replacing


@pytest.mark.timeout(30)
def test_a_table_replaces_the_old_one_whole(tmp_path):
    target = tmp_path / "rhythm.tsv"
    target.write_text("old\n")
    write_replacing(str(target), "new\tbytes \udcff\n")
    assert target.read_bytes() == b"new\tbytes \xff\n"
    assert os.listdir(tmp_path) == ["rhythm.tsv"]


@pytest.mark.timeout(30)
def test_a_failed_replace_leaves_what_was_there_and_no_temporary(tmp_path):
    target = tmp_path / "branch.tsv"
    target.mkdir()
    (target / "inside").write_text("kept\n")
    with pytest.raises(OSError):
        write_replacing(str(target), "table\n")
    assert (target / "inside").read_text() == "kept\n"
    assert sorted(os.listdir(tmp_path)) == ["branch.tsv"]


@pytest.mark.timeout(30)
def test_a_link_at_the_temporary_name_is_not_followed(tmp_path):
    target = tmp_path / "range.tsv"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.write_text("not to be touched\n")
    temporary = f"{target}.tmp{os.getpid()}.{threading.get_ident()}"
    os.symlink(elsewhere, temporary)
    write_replacing(str(target), "table\n")
    assert target.read_text() == "table\n" and not target.is_symlink()
    assert elsewhere.read_text() == "not to be touched\n"
    assert sorted(os.listdir(tmp_path)) == ["elsewhere", "range.tsv"]
