#!/bin/sh
# Throughput of a sweep against the machine's limit: N variants of the example
# (default 1,000) at tmax 24 and at tmax 240, each measured in R rounds
# (default 3; other load on the machine moves single rounds). Per round:
#   loop       one shell loop, one run after another on one core
#   ideal      cores x the loop's rate
#   loops      one shell loop per core over its share of the variants (what
#              the machine gives to runs started by hand, under its load now)
#   local      tools/sweep run (the local engine) on all cores
#   parallel   tools/sweep run --engine parallel (GNU parallel, --per-job auto)
#   one slot   tools/sweep run -j 1, minus the loop: the cost per variant
#              outside quorvel_99 (restoring, starting, recording the exit)
# and the rates as shares of the ideal.
#
#   bench/sweep_overhead.sh [N [R]]
#
# The program is $QUORVEL_99, else build/entry/quorvel_99.
set -e
cd "$(dirname "$0")/.."
n=${1:-1000}
rounds=${2:-3}
bin=$(realpath "${QUORVEL_99:-build/entry/quorvel_99}")
export QUORVEL_99="$bin"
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

echo "$n variants of the example, $cores cores, $rounds rounds; load now: $(cut -d' ' -f1-3 /proc/loadavg)"
for tmax in 24 240; do
  t0=$(now)
  tools/sweep make examples/lightdark "$scratch/made" --model clock --tmax "$tmax" "$grid" >/dev/null
  t1=$(now)
  echo
  awk -v n="$n" -v tmax="$tmax" -v s="$(echo "$t1 - $t0" | bc)" \
    'BEGIN { printf "tmax %d; make: %.2f s (%.2f ms per variant)\n", tmax, s, 1000 * s / n }'
  printf "%-6s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n" round loop/s ideal/s loops/s local/s \
    parallel/s "loops" "local" "parallel" "outside"
  round=1
  while [ "$round" -le "$rounds" ]; do
    for d in loop loops local parallel one; do cp -a "$scratch/made" "$scratch/$d"; done
    a=$(now); share "$scratch/loop" 0 1 "$tmax"; b=$(now)
    k=0; while [ "$k" -lt "$cores" ]; do share "$scratch/loops" "$k" "$cores" "$tmax" & k=$((k + 1)); done; wait
    c=$(now); tools/sweep run "$scratch/local" 2>/dev/null; d=$(now)
    tools/sweep run "$scratch/parallel" --engine parallel 2>/dev/null; e=$(now)
    tools/sweep run "$scratch/one" -j 1 2>/dev/null; f=$(now)
    awk -v n="$n" -v cores="$cores" -v r="$round" -v a="$a" -v b="$b" -v c="$c" -v d="$d" \
        -v e="$e" -v f="$f" 'BEGIN {
      loop = n / (b - a); ideal = cores * loop; loops = n / (c - b)
      local = n / (d - c); par = n / (e - d); outside = ((f - e) - (b - a)) / n
      printf "%-6d %9.0f %9.0f %9.0f %9.0f %9.0f %8.0f%% %8.0f%% %8.0f%% %6.2f ms\n", r, loop, \
        ideal, loops, local, par, 100 * loops / ideal, 100 * local / ideal, 100 * par / ideal, \
        1000 * outside
    }' | tee -a "$scratch/rounds.$tmax"
    for d in loop loops local parallel one; do rm -rf "${scratch:?}/$d"; done
    round=$((round + 1))
  done
  rm -rf "${scratch:?}/made"
  # the median of every column over the rounds
  for col in 2 3 4 5 6 7 8 9 10; do
    sort -n -k "$col" "$scratch/rounds.$tmax" | awk -v c="$col" '{ v[NR] = $c } END {
      printf "%s ", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
  done | awk '{ printf "%-6s %9.0f %9.0f %9.0f %9.0f %9.0f %8.0f%% %8.0f%% %8.0f%% %6.2f ms\n",
    "median", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
done
echo
echo "shares are of the ideal (cores x the loop's rate); outside: per variant, one job slot minus the"
echo "loop, timed one after the other (the noisiest column under a changing load)"
