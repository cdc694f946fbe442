"""Fixtures of the tests of the Python package quorvel."""

import pytest


@pytest.fixture
def workdir(tmp_path):
    """An empty working directory."""
    d = tmp_path / "work"
    d.mkdir()
    return d
