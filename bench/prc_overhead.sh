#!/bin/sh
# Time of a phase-response curve (24 pulses, step 1 circadian hour) of the
# example, and of the example with rows at most 0.05 h apart (more rows per
# run: what the files cost), R rounds interleaved (default 5; other load on
# the machine moves single rounds), medians:
#   files      OLD_PRC, a tools/prc that runs every pulse in a working
#              directory (a sweep of the program); e.g. the tools/prc of a
#              checkout before the curve was computed in memory
#   memory     tools/prc: the runs in memory (quorvel.prc.curve)
#   keep       tools/prc --keep: in memory, every run also written as a
#              working directory
#   curve()    quorvel.prc.curve in a running interpreter (what a notebook
#              pays; the command adds starting Python, importing numpy and
#              the package, and gnuplot)
# and whether each prc.tsv is byte-identical to the first round's of OLD_PRC
# (without it: of memory).
#
#   bench/prc_overhead.sh [OLD_PRC [R]]
#
# The program is $QUORVEL_99, else build/entry/quorvel_99.
set -e
cd "$(dirname "$0")/.."
old=${1:+$(realpath "$1")}
rounds=${2:-5}
bin=$(realpath "${QUORVEL_99:-build/entry/quorvel_99}")
export QUORVEL_99="$bin"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel_99-prc-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }

# time_of NAME ROUND COMMAND...: seconds of one curve into $scratch/NAME-ROUND
time_of() {
  name=$1 round=$2
  shift 2
  t0=$(now)
  "$@" "$template" "$scratch/$name-$round" >/dev/null
  t1=$(now)
  echo "$name $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')" >>"$scratch/times"
}

mkdir "$scratch/fine"
cp examples/lightdark/* "$scratch/fine/"
echo "maxStep=0.05" >>"$scratch/fine/Settings.txt"
for template in examples/lightdark "$scratch/fine"; do
rm -rf "$scratch/times" "$scratch"/files-* "$scratch"/memory-* "$scratch"/keep-*
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "24-point curve of $template, $(nproc) cores, $rounds rounds; load now: $load"
k=1
while [ "$k" -le "$rounds" ]; do
  if [ -n "$old" ]; then time_of files "$k" "$old"; fi
  time_of memory "$k" tools/prc
  time_of keep "$k" tools/prc --keep
  k=$((k + 1))
done
# median NAME: the median of NAME's times
median() {
  grep "^$1 " "$scratch/times" | cut -d' ' -f2 | sort -n | awk '{ t[NR] = $1 }
    END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}
reference="$scratch/memory-1/prc.tsv"
if [ -n "$old" ]; then reference="$scratch/files-1/prc.tsv"; fi
for name in files memory keep; do
  grep -q "^$name " "$scratch/times" || continue
  same=yes
  k=1
  while [ "$k" -le "$rounds" ]; do
    cmp -s "$reference" "$scratch/$name-$k/prc.tsv" || same=no
    k=$((k + 1))
  done
  range=$(grep "^$name " "$scratch/times" | cut -d' ' -f2 | sort -n |
    awk 'NR == 1 { lo = $1 } { hi = $1 }
    END { printf "min %.3f, max %.3f", lo, hi }')
  line="$(printf '%-8s median %.3f s (%s)' "$name" "$(median "$name")" "$range")"
  if [ -n "$old" ] && [ "$name" != files ]; then
    share=$(awk -v m="$(median "$name")" -v f="$(median files)" 'BEGIN { printf "%.2f", m / f }')
    line="$line, $share of files"
  fi
  echo "$line; prc.tsv identical: $same"
done
PYTHONPATH="$PWD/build/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 - "$template" "$rounds" <<'PY'
import statistics
import sys
import time

import quorvel
import quorvel.prc

inputs = quorvel.Inputs.from_dir(sys.argv[1])
times = []
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    quorvel.prc.curve(inputs)
    times.append(time.perf_counter() - t0)
print(f"curve()  median {statistics.median(times):.3f} s (min {min(times):.3f}, "
      f"max {max(times):.3f})")
PY
done
