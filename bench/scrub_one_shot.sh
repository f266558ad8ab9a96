#!/usr/bin/env bash
# How far the scrub gets in one-shot runs of tarnwick-cli, as a script runs
# them, while other processes keep the machine busy.
#
#   bench/scrub_one_shot.sh DATA_DIR [BUILD_DIR] [RUNS] [BUSY]
#
# DATA_DIR is a filled data folder (made by `bench_fill --dir DIR --items N`,
# password "bench password"); it is copied first and never changed. The
# copy's scrub.state is removed, so the first run begins the day's pass.
# BUSY (default 4) processes spin on the processor meanwhile (ended at the
# end). Then tarnwick-cli of BUILD_DIR (default build) runs RUNS times
# (default 10) with the password and one command (TARNWICK_BENCH_COMMAND,
# default `status`), each a whole program run. Each run writes to its log
# how much its scrub slice after the answer read and how long that slice
# took (wall time); the table shows it per run, with the run in which every
# page of events.db had been checked ("scrubbed the pages of events.db").
# With TARNWICK_BENCH_COLD=1 the data files are dropped from the page cache
# before each run. Targets at 10,000 items with 4 busy processes: every page
# of events.db checked within 10 runs of any command; no slice over 10 ms.
set -euo pipefail

data=${1:?usage: bench/scrub_one_shot.sh DATA_DIR [BUILD_DIR] [RUNS] [BUSY]}
build=${2:-build}
runs=${3:-10}
busy=${4:-4}
command=${TARNWICK_BENCH_COMMAND-status}
cli=$build/src/app/tarnwick-cli
[[ -x $cli ]] || { echo "missing $cli: build it first" >&2; exit 1; }
[[ -f $data/events.db ]] || { echo "no events.db in $data" >&2; exit 1; }

work=$(mktemp -d)
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp -a "$data" "$work/data"
rm -f "$work/data/scrub.state"
sync

# Drops the data files from the page cache (they were just flushed).
drop_caches() {
  local file
  for file in "$work"/data/*.db; do
    dd if="$file" iflag=nocache count=0 status=none
  done
}

for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  spinners+=($!)
done
sleep 1

printf '%4s %10s %9s %9s %9s  %s\n' run wall_ms pages records slice_ms done
done_at=""
slowest=0
for ((r = 1; r <= runs; r++)); do
  [[ ${TARNWICK_BENCH_COLD:-0} == 1 ]] && drop_caches
  start=$(date +%s%N)
  printf 'bench password\n%s\nquit\n' "$command" | "$cli" --dir "$work/data" \
    >/dev/null 2>"$work/log" || true
  wall=$((($(date +%s%N) - start) / 1000))
  line=$(grep -o 'scrubbed [0-9]* pages and [0-9]* records after the answer in [0-9.]* ms' \
    "$work/log" || true)
  pages=$(awk '{ print $2 }' <<<"$line")
  records=$(awk '{ print $5 }' <<<"$line")
  slice=$(awk '{ print $11 }' <<<"$line")
  finished=$(grep -o 'scrubbed the pages of [a-z]*\.db' "$work/log" | awk '{ print $5 }' |
    paste -sd, - || true)
  if [[ -z $done_at ]] && grep -q 'scrubbed the pages of events.db' "$work/log"; then
    done_at=$r
  fi
  if [[ -n $slice ]]; then
    slowest=$(awk -v a="$slowest" -v b="$slice" 'BEGIN { print (b > a) ? b : a }')
  fi
  printf '%4d %10.1f %9s %9s %9s  %s\n' "$r" "$(awk -v w="$wall" 'BEGIN { print w / 1000 }')" \
    "${pages:--}" "${records:--}" "${slice:--}" "$finished"
done
echo "command: $command; every page of events.db checked by run: ${done_at:-not within $runs}" \
  "; slowest slice: $slowest ms; $busy busy processes; $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
