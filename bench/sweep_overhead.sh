#!/bin/sh
# Overhead of a sweep: 1,000 short variants of the example (tmax 24) run by
# tools/sweep with GNU parallel on all cores, against the same runs started
# one after another by a shell loop; and the time per run spent outside
# quorvel_99 (GNU parallel and the job script), from the same sweep on one job
# slot minus the loop. Also the sweep on all cores with 20 variants per job
# (--per-job 20).
#
#   bench/sweep_overhead.sh [N]      (N variants, default 1000)
#
# The program is $QUORVEL_99, else build/entry/quorvel_99.
set -e
cd "$(dirname "$0")/.."
n=${1:-1000}
bin=$(realpath "${QUORVEL_99:-build/entry/quorvel_99}")
export QUORVEL_99="$bin"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel_99-sweep-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
grid="P1=0.5:$(awk -v n="$n" 'BEGIN { printf "%.3f", 0.5 + (n - 1) * 0.001 }'):0.001"

t0=$(now)
tools/sweep make examples/lightdark "$scratch/all" --model clock --tmax 24 "$grid" >/dev/null
t1=$(now)
cp -a "$scratch/all" "$scratch/one"
cp -a "$scratch/all" "$scratch/loop"
cp -a "$scratch/all" "$scratch/grouped"

t2=$(now)
tools/sweep run "$scratch/all" 2>/dev/null
t3=$(now)
tools/sweep run "$scratch/one" -j 1 2>/dev/null
t4=$(now)
for d in "$scratch"/loop/[0-9]*/; do
  cd "$d"
  "$bin" clock 24
  cd "$OLDPWD"
done
t5=$(now)
tools/sweep run "$scratch/grouped" --per-job 20 2>/dev/null
t6=$(now)

awk -v n="$n" -v cores="$(nproc)" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" \
    -v t4="$t4" -v t5="$t5" -v t6="$t6" 'BEGIN {
  make = t1 - t0; all = t3 - t2; one = t4 - t3; loop = t5 - t4; grouped = t6 - t5
  printf "%d variants of the example, tmax 24, %d cores\n", n, cores
  f = "%-40s %7.2f s %7.0f runs/s\n"
  printf "%-40s %7.2f s (%.2f ms per variant)\n", "make", make, 1000 * make / n
  printf f, "shell loop, one run after another", loop, n / loop
  printf f, "GNU parallel, all cores", all, n / all
  printf f, "GNU parallel, all cores, 20 per job", grouped, n / grouped
  printf f, "GNU parallel, one job slot", one, n / one
  printf "time per run in the loop (quorvel_99):   %.2f ms\n", 1000 * loop / n
  printf "time per run outside quorvel_99:         %.2f ms (one job slot minus the loop)\n", 1000 * (one - loop) / n
}'
