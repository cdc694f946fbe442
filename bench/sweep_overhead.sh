#!/bin/sh
# Throughput of a sweep against the machine's limit: N variants of the example
# (default 1,000) at tmax 24 and at tmax 240, each measured in R rounds
# (default 3; other load on the machine moves single rounds), the methods
# interleaved within each round. Per round (rates in runs per second):
#   loop       one shell loop of the program, one run after another on one core
#   py loop    one Python loop of quorvel.run_in_dir on one core (no process),
#              its rate within the loop (the interpreter's start left out)
#   ideal      cores x the py loop's rate
#   py loops   one such loop per core over its share of the variants: the
#              variants over the time from the first loop's first run to the
#              last loop's last (what the machine gives to in-process runs
#              under its load now)
#   local      tools/sweep run (the local engine, in-process) on all cores,
#              from its command to its end
#   engine     the same run's own rate, as its last line reports it: from its
#              first run to its last (the interpreter's start, the imports,
#              the lock and the provenance left out)
#   process    tools/sweep run with QUORVEL_99 set: the local engine starting
#              the program for each variant
#   before     $QV_SWEEP_BEFORE run with QUORVEL_99 set (another checkout's
#              tools/sweep, e.g. an earlier one), when given; else 0
#   parallel   tools/sweep run --engine parallel (GNU parallel, --per-job auto)
# and the shares: py loops, local and engine of the ideal, local / process and
# local / before.
#
#   bench/sweep_overhead.sh [N [R]]
#   taskset -c 0-3 bench/sweep_overhead.sh 1000 5    # on four cores only
#
# The cores are those this script may run on (nproc: taskset narrows them).
# The program is $QUORVEL_99, else build/entry/quorvel_99; the package is
# the build tree's (build/python) unless PYTHONPATH names one.
set -e
cd "$(dirname "$0")/.."
n=${1:-1000}
rounds=${2:-3}
bin=$(realpath "${QUORVEL_99:-build/entry/quorvel_99}")
unset QUORVEL_99
export PYTHONPATH="${PYTHONPATH:-$PWD/build/python}"
before=${QV_SWEEP_BEFORE:-}
cores=$(nproc)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel_99-sweep-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
grid="P1=0.5:$(awk -v n="$n" 'BEGIN { printf "%.4f", 0.5 + (n - 1) * 0.0005 }'):0.0005"

# one shell loop over every CORES-th variant directory, from the K-th
share() {
  i=0
  for d in "$1"/[0-9]*/; do
    if [ $((i % $3)) -eq "$2" ]; then cd "$d"; "$bin" clock "$4"; cd "$OLDPWD"; fi
    i=$((i + 1))
  done
}

# one Python loop of run_in_dir over every CORES-th variant directory, from
# the K-th; its count, start and end (s since the epoch)
pyloop() {
  /usr/bin/python3 -c '
import glob, sys, time
import quorvel
found = sorted(glob.glob(sys.argv[1] + "/[0-9]*/"))[int(sys.argv[3])::int(sys.argv[4])]
start = time.time()
for d in found:
    quorvel.run_in_dir(d, sys.argv[2], "clock")
print(len(found), start, time.time())
' "$1" "$2" "$3" "$4"
}

echo "$n variants of the example, $cores cores, $rounds rounds; load now: $(cut -d' ' -f1-3 /proc/loadavg)"
for tmax in 24 240; do
  t0=$(now)
  QUORVEL_99=$bin tools/sweep make examples/lightdark "$scratch/made" --model clock --tmax "$tmax" \
    "$grid" >/dev/null
  t1=$(now)
  echo
  awk -v n="$n" -v tmax="$tmax" -v s="$(echo "$t1 - $t0" | bc)" \
    'BEGIN { printf "tmax %d; make: %.2f s (%.2f ms per variant)\n", tmax, s, 1000 * s / n }'
  printf "%-6s %8s %8s %8s %8s %8s %8s %8s %8s %8s %7s %7s %7s %8s %8s\n" round loop "py loop" \
    ideal "py loops" local engine process before parallel "py loops%" local% engine% "/process" "/before"
  round=1
  while [ "$round" -le "$rounds" ]; do
    for d in loop py pys local process before parallel; do cp -a "$scratch/made" "$scratch/$d"; done
    a=$(now); share "$scratch/loop" 0 1 "$tmax"
    b=$(now); py=$(pyloop "$scratch/py" "$tmax" 0 1 | awk '{ print $1 / ($3 - $2) }')
    c=$(now)
    k=0; while [ "$k" -lt "$cores" ]; do
      pyloop "$scratch/pys" "$tmax" "$k" "$cores" >"$scratch/pys.$k" & k=$((k + 1))
    done; wait
    pys=$(cat "$scratch"/pys.* | awk 'NR == 1 || $2 < a { a = $2 } NR == 1 || $3 > b { b = $3 }
      { s += $1 } END { print s / (b - a) }')
    d=$(now); engine=$(tools/sweep run "$scratch/local" 2>/dev/null | sed -n 's/.* runs, \([0-9]*\) per second.*/\1/p')
    e=$(now); QUORVEL_99=$bin tools/sweep run "$scratch/process" >/dev/null 2>&1
    f=$(now)
    if [ -n "$before" ]; then QUORVEL_99=$bin "$before" run "$scratch/before" >/dev/null 2>&1; fi
    g=$(now); QUORVEL_99=$bin tools/sweep run "$scratch/parallel" --engine parallel >/dev/null 2>&1
    h=$(now)
    awk -v n="$n" -v cores="$cores" -v r="$round" -v a="$a" -v b="$b" -v c="$c" -v d="$d" \
        -v e="$e" -v f="$f" -v g="$g" -v h="$h" -v hasbefore="${before:+1}" -v py="$py" \
        -v engine="$engine" -v loops="$pys" 'BEGIN {
      loop = n / (b - a); ideal = cores * py
      local = n / (e - d); process = n / (f - e); par = n / (h - g)
      before = hasbefore ? n / (g - f) : 0
      printf "%-6d %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %6.0f%% %6.0f%% %6.0f%% %7.2fx %7.2fx\n", \
        r, loop, py, ideal, loops, local, engine, process, before, par, 100 * loops / ideal, \
        100 * local / ideal, 100 * engine / ideal, local / process, before ? local / before : 0
    }' | tee -a "$scratch/rounds.$tmax"
    for d in loop py pys local process before parallel; do rm -rf "${scratch:?}/$d"; done
    round=$((round + 1))
  done
  rm -rf "${scratch:?}/made"
  # the median of every column over the rounds
  for col in 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
    tr -d '%x' <"$scratch/rounds.$tmax" | sort -g -k "$col" | awk -v c="$col" '{ v[NR] = $c } END {
      printf "%s ", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
  done | awk '{ printf "%-6s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %6.0f%% %6.0f%% %6.0f%% %7.2fx %7.2fx\n",
    "median", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14 }'
done
echo
echo "rates in runs per second; shares of the ideal (cores x the py loop's rate); /process and"
echo "/before: the local engine's rate over that of the engine starting the program (0: not run);"
echo "the sweeps are made in \$TMPDIR (/dev/shm keeps the disk's writeback out of the figures)"
