"""The package installed by cmake --install into a fresh prefix imports with
Debian's python3 and runs, apart from the build tree."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from workdirs import BUILD, EXAMPLE


@pytest.mark.timeout(300)
def test_the_installed_package_imports_and_runs(tmp_path):
    cmake = shutil.which("cmake")
    assert cmake, "cmake is needed to install"
    assert (BUILD / "CMakeCache.txt").is_file(), f"no build tree in {BUILD}"
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", str(BUILD), "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True, timeout=240)
    minor = sys.version_info.minor
    site = prefix / "lib" / f"python3.{minor}" / "dist-packages"
    assert (site / "quorvel" / "__init__.py").is_file(), sorted(str(p) for p in prefix.rglob("*"))
    script = (
        "import quorvel\n"
        "import quorvel.sweep.cli\n"
        "print(quorvel.__file__)\n"
        f"r = quorvel.simulate(quorvel.Inputs.from_dir({str(EXAMPLE)!r}), 24)\n"
        "print(len(r.time))\n"
        "print(r.columns[0])\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run(["/usr/bin/python3", "-c", script], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    where, rows, first = done.stdout.splitlines()
    assert pathlib.Path(where).resolve().is_relative_to(prefix.resolve())
    assert int(rows) > 24 and first == "state y1"
