#!/usr/bin/env bash
# One-shot commands of tarnwick-cli beside the same commands of the Debian
# package taskwarrior, on the same items, and beside the tarnwick-cli of other
# builds (an older commit, to see what a change cost), in one run.
#
#   bench/cli_vs_taskwarrior.sh [BUILD_DIR] [ITEMS] [RUNS] [OTHER_BUILD_DIR ...]
#
# BUILD_DIR (default build) holds tarnwick-cli and bench_fill (a Release or
# RelWithDebInfo build with the benchmarks); ITEMS defaults to 10000 and may
# list several counts ("10000 100000"); RUNS (the runs of each command, whose
# median counts) defaults to 7, raised to a multiple of the number of
# tarnwick-cli builds (8 with one other build). Each OTHER_BUILD_DIR is another build's
# folder whose tarnwick-cli runs the same commands on the same data (its
# format must be the same). taskwarrior is installed with apt when missing.
# bench_fill makes both data sets: a Tarnwick data folder (production key
# costs) and a task list that `task import` reads (see
# bench/app/bench_fill.cc). With TARNWICK_BENCH_DATA=DIR the data sets are
# kept in DIR/<items> and used again by later runs (filling 100,000 items
# takes tens of minutes). Each command is a whole program run, as a script
# would start it, and the programs take turns run by run:
#   start     tarnwick: (the password, then quit)
#                                       task: count (reads the tasks, prints a number)
#   capture   tarnwick: capture <text>  task: add <text>
#   next      tarnwick: next            task: +next list   (the next actions)
#   search    tarnwick: search <word>   task: /<word>/ all (also done items)
# tarnwick-cli reads its password from standard input. Targets: at most 1.2x
# taskwarrior and 1.2x the build before a change, and a search at 100,000
# items under 1.5 s.
set -euo pipefail

build=${1:-build}
item_counts=${2:-10000}
runs=${3:-7}
others=("${@:4}")
# Whichever build runs first after taskwarrior pays for the caches it left
# cold, and the first place goes round: each build must be first equally
# often, or that cost moves one build's median and not the other's.
builds=$((1 + ${#others[@]}))
runs=$(((runs + builds - 1) / builds * builds))
cli=$build/src/app/tarnwick-cli
fill=$build/bench/app/bench_fill
for program in "$cli" "$fill"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done
for other in "${others[@]}"; do
  [[ -x $other/src/app/tarnwick-cli ]] || { echo "missing $other/src/app/tarnwick-cli" >&2; exit 1; }
done
if ! command -v task >/dev/null; then
  apt-get install -y taskwarrior >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The wall time of one run of a command, in microseconds.
run_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median_ms() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

# tarnwick PROGRAM DIR LINE: one run of tarnwick-cli answering LINE (or only
# the password and quit when LINE is empty).
tarnwick() {
  local program=$1 dir=$2 line=$3
  if [[ -z $line ]]; then
    printf 'bench password\nquit\n' | "$program" --dir "$dir"
  else
    printf 'bench password\n%s\nquit\n' "$line" | "$program" --dir "$dir"
  fi
}

for items in $item_counts; do
  data=${TARNWICK_BENCH_DATA:-$work}/$items
  mkdir -p "$data"
  if [[ ! -f $data/filled ]]; then
    rm -rf "$data/tarnwick" "$data/tasks.json"
    "$fill" --dir "$data/tarnwick" --items "$items" --tasks "$data/tasks.json"
    touch "$data/filled"
  fi
  export TASKRC=$work/taskrc-$items TASKDATA=$work/task-$items
  mkdir -p "$TASKDATA"
  cat >"$TASKRC" <<EOF
data.location=$TASKDATA
confirmation=off
verbose=nothing
gc=on
EOF
  import_start=$(date +%s%N)
  task import "$data/tasks.json" >/dev/null 2>&1
  echo "$items items; taskwarrior $(task --version) imported them in" \
    "$((($(date +%s%N) - import_start) / 1000000)) ms"

  programs=("$cli")
  for other in "${others[@]}"; do programs+=("$other/src/app/tarnwick-cli"); done
  printf '%-9s %12s' command "$build"
  for other in "${others[@]}"; do printf ' %12s %7s' "$other" ratio; done
  printf ' %12s %7s\n' taskwarrior ratio
  word=4711
  for name in start capture next search; do
    declare -A times=()
    for ((r = 0; r < runs; r++)); do
      # Whichever program runs first after taskwarrior finds the caches
      # cold: the first place goes round, so that no build always pays it.
      for ((turn = 0; turn < ${#programs[@]}; turn++)); do
        p=$(((turn + r) % ${#programs[@]}))
        case $name in
          start) line="" ;;
          capture) line="capture a new thought $RANDOM" ;;
          next) line="next" ;;
          search) line="search $word" ;;
        esac
        times[$p]+="$(run_us tarnwick "${programs[$p]}" "$data/tarnwick" "$line") "
      done
      case $name in
        start) times[task]+="$(run_us task count) " ;;
        capture) times[task]+="$(run_us task add "a new thought $RANDOM") " ;;
        next) times[task]+="$(run_us task +next list) " ;;
        search) times[task]+="$(run_us task "/$word/" all) " ;;
      esac
    done
    ours=$(printf '%s\n' ${times[0]} | median_ms)
    printf '%-9s %9s ms' "$name" "$ours"
    for ((p = 1; p < ${#programs[@]}; p++)); do
      theirs=$(printf '%s\n' ${times[$p]} | median_ms)
      printf ' %9s ms %6.2fx' "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
    done
    theirs=$(printf '%s\n' ${times[task]} | median_ms)
    printf ' %9s ms %6.2fx\n' "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
    unset times
  done
done
echo "ratios: $build's time over the other's; targets at most 1.2x, search at 100,000 items" \
  "under 1.5 s; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
