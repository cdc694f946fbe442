#!/bin/bash
# The hostile limit-cycle searches, each as a whole process under a 3 GB
# address-space limit (ulimit -v 3000000): light that switches 100,000 and
# 40,000 times a day with NMax 1000000, smooth seeds of 100,000 and 99,999
# points (the latter with the switch at 12 h among its times) with NMax 2000,
# and a seed of a million rows. Each must end with exit status 0 and one of
# the three outcomes, or exit status 1 and one line in ReturnMsg.txt; never by
# a signal. Prints per case the exit status, seconds, peak memory, the line
# of ReturnMsg.txt and the files left; exits 1 when a case breaks the rule.
#
#   bench/hostile_search.sh [LIMIT_KB]      (default 3000000)
#
# The program is $QUORVEL_99, else build/entry/quorvel_99. Takes about 15 s.
set -u
cd "$(dirname "$0")/.."
limit=${1:-3000000}
bin=$(realpath "${QUORVEL_99:-build/entry/quorvel_99}")
root=$PWD
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel_99-hostile.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0

# The seed: the last day of the example's ten-day run.
mkdir "$scratch/ten"
cp examples/lightdark/* "$scratch/ten"
echo "1 216 0 +" > "$scratch/ten/clock.stpt"
(cd "$scratch/ten" && "$bin" clock 240) || { echo "the ten-day run failed"; exit 1; }

search_dir() {
  mkdir "$1"
  cp examples/lightdark/Params.txt examples/lightdark/States.txt examples/lightdark/clock.ops "$1"
  cp examples/limitcycle/* "$1"
}
settled_seed() {
  paste "$scratch/ten/Time.txt" "$scratch/ten/Data.txt" | awk -F'\t' -v dir="$1" '
    $1 >= 216 {
      printf "%f\n", $1 - 216 > (dir "/Time.txt")
      row = ""; for (i = 2; i <= 13; i++) row = row $i "\t"; print row > (dir "/Data.txt")
    }'
}
# N points equally spaced over the day, the settled day interpolated linearly.
smooth_seed() {
  paste "$scratch/ten/Time.txt" "$scratch/ten/Data.txt" | awk -F'\t' -v dir="$1" -v N="$2" '
    $1 >= 216 { n++; t[n] = $1 - 216; for (i = 2; i <= 13; i++) y[n, i] = $i }
    END {
      k = 1
      for (p = 0; p < N; p++) {
        tt = 24 * p / (N - 1)
        while (k < n - 1 && t[k + 1] < tt) k++
        w = (tt - t[k]) / (t[k + 1] - t[k])
        printf "%f\n", tt > (dir "/Time.txt")
        row = ""; for (i = 2; i <= 13; i++) row = row sprintf("%f\t", y[k, i] + w * (y[k + 1, i] - y[k, i]))
        print row > (dir "/Data.txt")
      }
    }'
}
switches() {  # DIR COUNT: light switching COUNT times over the day
  awk -v n="$2" 'BEGIN { for (k = 0; k < n; k++) printf "%.9f %d\n", 24 * k / n, (k + 1) % 2 }' > "$1/LD.txt"
  sed -i 's/^NMax=.*/NMax=1000000/' "$1/Settings.txt"
}

run() {  # NAME DIR
  (ulimit -v "$limit"; cd "$2" && exec /usr/bin/time -f "%e s, %M KB" "$bin" clock 24) > "$2/.out" 2>&1
  local rc=$? msg
  msg=$(cat "$2/ReturnMsg.txt" 2>/dev/null) || msg="(no ReturnMsg.txt)"
  echo "$1: exit $rc, $(tail -1 "$2/.out"); $msg; left: $(cd "$2" && ls | tr '\n' ' ')"
  case "$rc:$msg" in
    "0:Limit cycle found successfully!" | "0:BVS does not converge! Using seed instead." | \
      "0:Limit cycle not found! Using seed instead.") ;;
    1:*) [ "$msg" != "(no ReturnMsg.txt)" ] && [ "$(printf '%s' "$msg" | wc -l)" -eq 0 ] || failed=1 ;;
    *) failed=1 ;;
  esac
}

d="$scratch/switches100k"; search_dir "$d"; settled_seed "$d"; switches "$d" 100000
run "100,000 light switches a day, NMax 1000000" "$d"
d="$scratch/switches40k"; search_dir "$d"; settled_seed "$d"; switches "$d" 40000
run "40,000 light switches a day, NMax 1000000" "$d"
d="$scratch/smooth100k"; search_dir "$d"; smooth_seed "$d" 100000
run "smooth 100,000-point seed, NMax 2000" "$d"
d="$scratch/smooth99999"; search_dir "$d"; smooth_seed "$d" 99999
run "smooth 99,999-point seed, NMax 2000" "$d"
d="$scratch/rows1e6"; search_dir "$d"; smooth_seed "$d" 1000000
run "1,000,000-row seed" "$d"
[ "$failed" -eq 0 ] && echo "every case ended with an outcome or one line" || echo "a case broke the rule"
exit "$failed"
