#!/usr/bin/env bash
# A one-shot `tarnwick-cli search` with the data files not in the page
# cache (after a reboot, or a day of other use), on the day's first run (a
# pass of the scrub due at its start) beside the same run with the day's
# pass done, for one build or several taking turns.
#
#   bench/cold_search.sh DATA_DIR [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR ...]
#
# DATA_DIR is a filled data folder (`bench_fill --dir DIR --items N`,
# password "bench password"); it is only read. BUILD_DIR (default build) and
# each OTHER_BUILD_DIR hold tarnwick-cli and bench/app/scrub_bench. Every
# build runs on a copy of the folder of its own, and a first run of that
# build's scrub_bench, not timed, makes its record of a finished pass
# (scrub.state after one whole pass, in the build's own format: a record
# another build wrote may read as none, and start a pass in every run). Each
# of RUNS (default 5) rounds runs, for every build in turn (the first place
# goes round), `search 4711` twice: with no scrub.state (a pass begins at
# the start of the run) and with the build's finished pass's record; before
# each run the data files are flushed and dropped from the page cache (dd
# iflag=nocache).
# Prints the median wall time of each and the ratio of the two per build.
# Target: the run with a pass at its start at most 1.2x the one with the
# day's pass done.
set -euo pipefail

data=${1:?usage: bench/cold_search.sh DATA_DIR [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR ...]}
build=${2:-build}
runs=${3:-5}
builds=("$build" "${@:4}")
for b in "${builds[@]}"; do
  for program in src/app/tarnwick-cli bench/app/scrub_bench; do
    [[ -x $b/$program ]] || { echo "missing $b/$program" >&2; exit 1; }
  done
done
[[ -f $data/events.db ]] || { echo "no events.db in $data" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < ${#builds[@]}; i++)); do
  cp -a "$data" "$work/data-$i"
  rm -f "$work/data-$i/scrub.state"
  "${builds[$i]}/bench/app/scrub_bench" --dir "$work/data-$i" --runs 1 >/dev/null 2>&1
  [[ -f $work/data-$i/scrub.state ]] || { echo "${builds[$i]}: scrub_bench wrote no scrub.state" >&2; exit 1; }
  cp "$work/data-$i/scrub.state" "$work/done-$i.state"
done
sync

# Drops build I's copy of the data files from the page cache.
drop_caches() {
  local file
  sync
  for file in "$work/data-$1"/*.db; do
    dd if="$file" iflag=nocache count=0 status=none
  done
}

# One cold run of build I with the scrub's record STATE (start or done);
# prints its wall time in microseconds.
cold_run() {
  local i=$1 state=$2 dir=$work/data-$1 start end
  if [[ $state == start ]]; then
    rm -f "$dir/scrub.state"
  else
    cp "$work/done-$i.state" "$dir/scrub.state"
  fi
  drop_caches "$i"
  start=$(date +%s%N)
  printf 'bench password\nsearch 4711\nquit\n' | "${builds[$i]}/src/app/tarnwick-cli" --dir "$dir" \
    >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median_ms() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

declare -A times=()
for ((r = 0; r < runs; r++)); do
  for ((turn = 0; turn < ${#builds[@]}; turn++)); do
    i=$(((turn + r) % ${#builds[@]}))
    for state in start done; do
      times[$i,$state]+="$(cold_run "$i" "$state") "
    done
  done
done

printf '%-28s %14s %14s %7s\n' build "pass at start" "pass done" ratio
for ((i = 0; i < ${#builds[@]}; i++)); do
  start_ms=$(printf '%s\n' ${times[$i,start]} | median_ms)
  done_ms=$(printf '%s\n' ${times[$i,done]} | median_ms)
  printf '%-28s %11s ms %11s ms %6.2fx\n' "${builds[$i]}" "$start_ms" "$done_ms" \
    "$(awk -v a="$start_ms" -v b="$done_ms" 'BEGIN { print a / b }')"
done
echo "cold one-shot search 4711, median of $runs runs each; target at most 1.2x;" \
  "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
