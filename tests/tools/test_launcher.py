"""tools/lib/quorvel-python, which every tool starts: the package it picks
(the one on the path that has its extension, else the build tree's) and a
module run as python3 -m runs it."""

import os
import subprocess

import pytest

from support import REPO

pytestmark = pytest.mark.timeout(60)

LAUNCHER = os.path.join(REPO, "tools", "lib", "quorvel-python")

# What a module run as __main__ sees of its start.
PROBE = """\
import json, os, sys
import quorvel
main = sys.modules["__main__"]
print(json.dumps({"path": sys.path, "argv": sys.argv, "pythonpath": os.environ.get("PYTHONPATH"),
                  "package": os.path.dirname(quorvel.__file__), "module": __loader__.name,
                  "main": sorted(vars(main))}))
"""


def package(where, extension):
    """A package quorvel at where holding the probe (and a file named as its
    extension, when extension); where."""
    os.makedirs(os.path.join(where, "quorvel"))
    with open(os.path.join(where, "quorvel", "__init__.py"), "w"):
        pass
    with open(os.path.join(where, "quorvel", "probe.py"), "w") as f:
        f.write(PROBE)
    if extension:
        with open(os.path.join(where, "quorvel", "_core.cpython-311-x86_64-linux-gnu.so"),
                  "w"):
            pass
    return str(where)


def start(command, cwd, pythonpath, *words):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    if pythonpath is not None:
        env["PYTHONPATH"] = pythonpath
    return subprocess.run([*command, *words], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=50, stdin=subprocess.DEVNULL)


def probe(command, cwd, pythonpath):
    import json
    done = start(command, cwd, pythonpath, "quorvel.probe", "a b", "-c")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_the_package_on_the_path_with_its_extension_is_run_as_python3_m_runs_it(tmp_path):
    here = package(tmp_path / "site", extension=True)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    found = probe([LAUNCHER], cwd, here)
    assert found == probe(["/usr/bin/python3", "-m"], cwd, here)
    assert found["package"] == os.path.join(here, "quorvel")
    assert found["path"][:2] == [str(cwd), here]
    assert found["argv"][1:] == ["a b", "-c"] and found["module"] == "quorvel.probe"
    assert found["pythonpath"] == here


def test_a_source_tree_without_the_extension_gives_way_to_the_build_tree(tmp_path):
    """The launcher of a checkout whose build tree holds the package."""
    import shutil
    checkout = tmp_path / "checkout"
    os.makedirs(checkout / "tools" / "lib")
    launcher = str(checkout / "tools" / "lib" / "quorvel-python")
    shutil.copy2(LAUNCHER, launcher)
    tree = package(checkout / "build" / "python", extension=True)
    source = package(tmp_path / "source", extension=False)
    for pythonpath in (source, None):
        found = probe([launcher], tmp_path, pythonpath)
        expected = tree + (":" + source if pythonpath else "")
        assert found == probe(["/usr/bin/python3", "-m"], tmp_path, expected), pythonpath
        assert found["package"] == os.path.join(tree, "quorvel")
        assert found["pythonpath"] == expected


def test_without_a_module_it_says_what_python3_m_says():
    done = start([LAUNCHER], REPO, None)
    plain = start(["/usr/bin/python3", "-m"], REPO, None)
    assert (done.returncode, done.stdout, done.stderr) == \
        (plain.returncode, plain.stdout, plain.stderr) and done.returncode == 2
