#!/usr/bin/env bash
# In which one-shot run the scrub finds leaf pages of events.db zeroed, and
# in which the file is healed, for one build or several taking turns.
#
#   bench/damaged_sessions.sh DATA_DIR [BUILD_DIR] [SESSIONS] [BUSY] [OTHER_BUILD_DIR ...]
#
# DATA_DIR is a filled data folder (made by `bench_fill --dir DIR --items N`,
# password "bench password"); it is copied first, once per build, and never
# changed. In each copy the same leaf pages of the "Events" bucket are
# zeroed (BUILD_DIR's bench/app/zero_leaves with TARNWICK_BENCH_LEAVES,
# default "--count 3 --seed 1"; e.g. "--at 0.9,0.95,0.99" for three leaves
# near the end of the bucket, which the page walk reaches last), which no
# command below reads: only the scrub's slice after the answer finds them.
# Then SESSIONS (default 5) one-shot runs of tarnwick-cli per build, each
# with the password, `status`, a `capture` and `status` again, the builds
# taking turns run by run. BUSY (default 0) processes spin on the processor
# meanwhile; with TARNWICK_BENCH_CPUS (a list for taskset, e.g. "0,1") they
# and the runs share those processors only. Per run: its wall time, the
# page slots its slice read, that slice's wall time, the time it had and
# how much of it waited for a processor (builds that say it), and whether
# the run found the damage or healed the file (at its start). Per build:
# the run that found it, the run that healed it, the slices' time beside
# the time they had, and how many zeroed leaves still do not read at the
# end.
set -euo pipefail

data=${1:?usage: bench/damaged_sessions.sh DATA_DIR [BUILD_DIR] [SESSIONS] [BUSY] [OTHER_BUILD_DIR ...]}
builds=("${2:-build}")
sessions=${3:-5}
busy=${4:-0}
builds+=("${@:5}")
leaves=${TARNWICK_BENCH_LEAVES:---count 3 --seed 1}
pin=()
[[ -n ${TARNWICK_BENCH_CPUS:-} ]] && pin=(taskset -c "$TARNWICK_BENCH_CPUS")
zero=${builds[0]}/bench/app/zero_leaves
[[ -x $zero ]] || { echo "missing $zero: build it first" >&2; exit 1; }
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
  echo "build $b: ${builds[$b]}"
  cp -a "$data" "$work/data$b"
  rm -f "$work/data$b/scrub.state"
  # shellcheck disable=SC2086 # the options are words
  "$zero" --file "$work/data$b/events.db" $leaves >"$work/zeroed$b"
done
cat "$work/zeroed0"
sync

for ((i = 0; i < busy; i++)); do
  "${pin[@]}" bash -c 'while :; do :; done' &
  spinners+=($!)
done
((busy > 0)) && sleep 1

declare -A found healed slice_sum of_sum
printf '%7s %5s %8s %7s %8s %6s %7s  %s\n' session build wall_ms pages slice_ms of_ms wait_ms what
for ((r = 1; r <= sessions; r++)); do
  for b in "${!builds[@]}"; do
    log=$work/log$b.$r
    start=$(date +%s%N)
    printf 'bench password\nstatus\ncapture damaged session %d\nstatus\nquit\n' "$r" |
      "${pin[@]}" "${builds[$b]}/src/app/tarnwick-cli" --dir "$work/data$b" >/dev/null 2>"$log" ||
      true
    wall=$((($(date +%s%N) - start) / 1000000))
    line=$(grep -o 'scrubbed [0-9]* pages and [0-9]* records after the answer in [0-9.]* ms\( of [0-9.]* ms\)\?\(, [0-9.]* ms of it waiting\)\?' \
      "$log" || true)
    pages=$(awk '{ print $2 }' <<<"$line")
    slice=$(awk '{ print $11 }' <<<"$line")
    of=$(awk '{ print $14 }' <<<"$line")
    waited=$(awk '{ print $16 }' <<<"$line")
    what=()
    if grep -q 'healed .* from the copies of its events' "$log"; then
      what+=(healed)
      [[ -z ${healed[$b]:-} ]] && healed[$b]=$r
    fi
    if grep -q 'is to be repaired' "$log"; then
      what+=(found)
      [[ -z ${found[$b]:-} ]] && found[$b]=$r
    fi
    slice_sum[$b]=$(awk -v a="${slice_sum[$b]:-0}" -v s="${slice:-0}" 'BEGIN { print a + s }')
    of_sum[$b]=$(awk -v a="${of_sum[$b]:-0}" -v o="${of:-10}" 'BEGIN { print a + o }')
    printf '%7d %5d %8d %7s %8s %6s %7s  %s\n' "$r" "$b" "$wall" "${pages:--}" "${slice:--}" \
      "${of:--}" "${waited:--}" "${what[*]:-}"
  done
done
echo "leaves: $leaves; $busy busy processes; processors: ${TARNWICK_BENCH_CPUS:-all $(nproc)};" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${!builds[@]}"; do
  left=$("$zero" --file "$work/data$b/events.db" --check || true)
  echo "${builds[$b]}: found in run ${found[$b]:-none}; healed in run ${healed[$b]:-none};" \
    "slices ${slice_sum[$b]} ms of ${of_sum[$b]} ms (a build that does not say its slice's time" \
    "is taken to have had 10 ms); at the end $left"
done
