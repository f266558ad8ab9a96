#!/usr/bin/env bash
# How far the scrub gets in one-shot runs of tarnwick-cli, as a script runs
# them, while other processes keep the machine busy, and what its slices
# cost those runs.
#
#   bench/scrub_one_shot.sh DATA_DIR [BUILD_DIR] [RUNS] [BUSY] [OTHER_BUILD_DIR ...]
#
# DATA_DIR is a filled data folder (made by `bench_fill --dir DIR --items N`,
# password "bench password"); it is copied first (once per build) and never
# changed. The copies' scrub.state is removed, so the first run begins the
# day's pass. BUSY (default 4) processes spin on the processor meanwhile
# (ended at the end). Then tarnwick-cli of BUILD_DIR (default build), and of
# each OTHER_BUILD_DIR taking turns with it run by run, runs RUNS times
# (default 10) with the password and one command (TARNWICK_BENCH_COMMAND,
# default `status`), each a whole program run. With TARNWICK_BENCH_CPUS (a
# list for taskset, e.g. "0,1") the spinning processes and the runs share
# those processors only: "0,1" with 4 busy processes is a 2-core machine
# under load. Each run writes to its log how much its scrub slice after the
# answer read and how long that slice took (wall time), and, in builds that
# say it, the time it had and how much of the slice went to waiting for a
# processor (wait_ms); the table shows it per run, with the run in which
# every page of events.db had been checked ("scrubbed the pages of
# events.db"). The summary per build: the slices' time as a share of the
# runs' time, the most a slice ran past its time, and the most it ran past
# it less what it waited for a processor (where said) (a build that does not
# say its slice's time is taken to have had the most a slice may have,
# 10 ms). With TARNWICK_BENCH_COLD=1 the data files are dropped from the
# page cache before each run. Targets at 10,000 items with 4 busy processes
# on 2 processors: every page of events.db checked within 10 runs of any
# command; the slices at most 1/16 of the runs' time; none more than 20 ms
# past its time.
set -euo pipefail

data=${1:?usage: bench/scrub_one_shot.sh DATA_DIR [BUILD_DIR] [RUNS] [BUSY] [OTHER_BUILD_DIR ...]}
builds=("${2:-build}")
runs=${3:-10}
busy=${4:-4}
builds+=("${@:5}")
command=${TARNWICK_BENCH_COMMAND-status}
pin=()
[[ -n ${TARNWICK_BENCH_CPUS:-} ]] && pin=(taskset -c "$TARNWICK_BENCH_CPUS")
for build in "${builds[@]}"; do
  [[ -x $build/src/app/tarnwick-cli ]] || {
    echo "missing $build/src/app/tarnwick-cli: build it first" >&2
    exit 1
  }
done
[[ -f $data/events.db ]] || { echo "no events.db in $data" >&2; exit 1; }

work=$(mktemp -d)
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for b in "${!builds[@]}"; do
  cp -a "$data" "$work/data$b"
  rm -f "$work/data$b/scrub.state"
done
sync

# Drops a copy's data files from the page cache (they were just flushed).
drop_caches() {
  local file
  for file in "$1"/*.db; do
    dd if="$file" iflag=nocache count=0 status=none
  done
}

for ((i = 0; i < busy; i++)); do
  "${pin[@]}" bash -c 'while :; do :; done' &
  spinners+=($!)
done
sleep 1

declare -A done_at slowest past past_own wall_sum slice_sum
for b in "${!builds[@]}"; do echo "build $b: ${builds[$b]}"; done
printf '%5s %4s %10s %9s %9s %9s %8s %8s  %s\n' build run wall_ms pages records slice_ms of_ms wait_ms done
for ((r = 1; r <= runs; r++)); do
  for b in "${!builds[@]}"; do
    build=${builds[$b]}
    dir=$work/data$b
    [[ ${TARNWICK_BENCH_COLD:-0} == 1 ]] && drop_caches "$dir"
    start=$(date +%s%N)
    printf 'bench password\n%s\nquit\n' "$command" |
      "${pin[@]}" "$build/src/app/tarnwick-cli" --dir "$dir" >/dev/null 2>"$work/log" || true
    wall=$((($(date +%s%N) - start) / 1000))
    line=$(grep -o 'scrubbed [0-9]* pages and [0-9]* records after the answer in [0-9.]* ms\( of [0-9.]* ms\)\?\(, [0-9.]* ms of it waiting\)\?' \
      "$work/log" || true)
    pages=$(awk '{ print $2 }' <<<"$line")
    records=$(awk '{ print $5 }' <<<"$line")
    slice=$(awk '{ print $11 }' <<<"$line")
    of=$(awk '{ print $14 }' <<<"$line")
    waited=$(awk '{ print $16 }' <<<"$line")
    finished=$(grep -o 'scrubbed the pages of [a-z]*\.db' "$work/log" | awk '{ print $5 }' |
      paste -sd, - || true)
    if [[ -z ${done_at[$b]:-} ]] && grep -q 'scrubbed the pages of events.db' "$work/log"; then
      done_at[$b]=$r
    fi
    wall_sum[$b]=$(awk -v a="${wall_sum[$b]:-0}" -v w="$wall" 'BEGIN { print a + w / 1000 }')
    if [[ -n $slice ]]; then
      slice_sum[$b]=$(awk -v a="${slice_sum[$b]:-0}" -v s="$slice" 'BEGIN { print a + s }')
      slowest[$b]=$(awk -v a="${slowest[$b]:-0}" -v s="$slice" 'BEGIN { print (s > a) ? s : a }')
      over=$(awk -v s="$slice" -v o="${of:-10}" 'BEGIN { print s - o }')
      past[$b]=$(awk -v a="${past[$b]:--1000}" -v o="$over" 'BEGIN { print (o > a) ? o : a }')
      if [[ -n $waited ]]; then
        own=$(awk -v o="$over" -v w="$waited" 'BEGIN { print o - w }')
        past_own[$b]=$(awk -v a="${past_own[$b]:--1000}" -v o="$own" 'BEGIN { print (o > a) ? o : a }')
      fi
    fi
    printf '%5s %4d %10.1f %9s %9s %9s %8s %8s  %s\n' "$b" "$r" \
      "$(awk -v w="$wall" 'BEGIN { print w / 1000 }')" "${pages:--}" "${records:--}" \
      "${slice:--}" "${of:--}" "${waited:--}" "$finished"
  done
done
echo "command: $command; $busy busy processes; processors: ${TARNWICK_BENCH_CPUS:-all $(nproc)};" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${!builds[@]}"; do
  share=$(awk -v s="${slice_sum[$b]:-0}" -v w="${wall_sum[$b]:-1}" 'BEGIN { printf "%.4f", s / w }')
  echo "${builds[$b]}: every page of events.db checked by run ${done_at[$b]:-not within $runs};" \
    "slices ${slice_sum[$b]:-0} ms of ${wall_sum[$b]:-0} ms of runs (share $share, 1/16 = 0.0625);" \
    "slowest slice ${slowest[$b]:-0} ms; most past its time ${past[$b]:-none} ms;" \
    "less its wait for a processor ${past_own[$b]:-not said} ms"
done
