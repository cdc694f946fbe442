#!/bin/sh
# Tests of tools/sweep (its local engine in-process too), tools/plot,
# tools/rhythm, tools/prc, tools/run and the other tools' command lines
# against the real engines: GNU parallel, a one-node Slurm cluster that the
# tests start and stop themselves (needs root), and gnuplot; with pytest
# (python3-pytest, python3-pytest-timeout), every test under a timeout. The
# program is $QUORVEL_99, else build/entry/quorvel_99. A test that cannot
# start its engine skips with the reason; under CI (CI set) or with
# QV_NO_SKIP=1 such a skip fails instead.
set -e
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 -m pytest -v tests/tools/test_sweep.py tests/tools/test_sweep_inprocess.py \
  tests/tools/test_plot.py \
  tests/tools/test_rhythm.py tests/tools/test_prc.py tests/tools/test_run.py \
  tests/tools/test_usage.py tests/tools/test_sweep_results.py tests/tools/test_launcher.py
