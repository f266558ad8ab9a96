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
# tarnwick-cli builds (8 with one other build). Each OTHER_BUILD_DIR is another
# build's folder whose tarnwick-cli runs the same commands on the same items.
# taskwarrior is installed with apt when missing (TARNWICK_BENCH_TASKWARRIOR=0
# leaves it out); TARNWICK_BENCH_COMMANDS picks the commands (default "start
# capture next search").
# bench_fill makes both data sets: a Tarnwick data folder (production key
# costs) and a task list that `task import` reads (see
# bench/app/bench_fill.cc). With TARNWICK_BENCH_DATA=DIR the data sets are
# kept in DIR/<items> and used again by later runs (filling 100,000 items
# takes tens of minutes); they are only read.
# Each build runs on a copy of the data folder of its own: what a run leaves
# there (the scrub's record, whose format differs between builds, captured
# items) is that build's alone. A first run of each build on its copy, not
# timed, writes its record, so that no timed run begins the scrub's day's pass
# where the other builds' runs would not.
# Each command is a whole program run, as a script would start it, and the
# programs take turns run by run:
#   start     tarnwick: (the password, then quit)
#                                       task: count (reads the tasks, prints a number)
#   capture   tarnwick: capture <text>  task: add <text>
#   next      tarnwick: next            task: +next list   (the next actions)
#   search    tarnwick: search <word>   task: /<word>/ all (also done items)
# tarnwick-cli reads its password from standard input. Prints per command the
# median wall time and the median processor time (user + system) of each
# program, with the ratios of BUILD_DIR's to the others'. Targets: at most
# 1.2x taskwarrior and 1.2x the build before a change, and a search at
# 100,000 items under 1.5 s.
set -euo pipefail

build=${1:-build}
item_counts=${2:-10000}
runs=${3:-7}
others=("${@:4}")
commands=${TARNWICK_BENCH_COMMANDS:-start capture next search}
with_task=${TARNWICK_BENCH_TASKWARRIOR:-1}
# Bash's `times` writes its seconds with a point in the C locale.
export LC_ALL=C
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
if [[ $with_task != 0 ]] && ! command -v task >/dev/null; then
  apt-get install -y taskwarrior >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of a command: its wall time and its processor time (user and
# system, of every process it started), in microseconds, as "WALL CPU".
run_times() {
  local start end cpu
  start=$(date +%s%N)
  # In this subshell `times` counts the command's processes alone, to the
  # millisecond.
  cpu=$({ "$@" >/dev/null 2>&1 || true; times; } | tail -1)
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%d", t * 1000000 }' <<<"$cpu")"
}

median_ms() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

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
  programs=("$cli")
  for other in "${others[@]}"; do programs+=("$other/src/app/tarnwick-cli"); done
  # Every build its own copy of the folder, with its own scrub record from a
  # first run that is not timed.
  copies=()
  for ((p = 0; p < ${#programs[@]}; p++)); do
    copies+=("$work/tarnwick-$items-$p")
    rm -rf "${copies[$p]}"
    cp -a "$data/tarnwick" "${copies[$p]}"
    tarnwick "${programs[$p]}" "${copies[$p]}" "" >/dev/null 2>&1 || true
  done
  if [[ $with_task != 0 ]]; then
    export TASKRC=$work/taskrc-$items TASKDATA=$work/task-$items
    mkdir -p "$TASKDATA"
    printf '%s\n' "data.location=$TASKDATA" confirmation=off verbose=nothing gc=on >"$TASKRC"
    import_start=$(date +%s%N)
    task import "$data/tasks.json" >/dev/null 2>&1
    echo "$items items; taskwarrior $(task --version) imported them in" \
      "$((($(date +%s%N) - import_start) / 1000000)) ms"
  else
    echo "$items items"
  fi

  # The columns beside this build's: each other build's, then taskwarrior's.
  keys=()
  for ((p = 1; p < ${#programs[@]}; p++)); do keys+=("$p"); done
  [[ $with_task == 0 ]] || keys+=(task)
  printf '%-14s %12s' command "$build"
  for other in "${others[@]}"; do printf ' %12s %7s' "$other" ratio; done
  [[ $with_task == 0 ]] || printf ' %12s %7s' taskwarrior ratio
  printf '\n'
  word=4711
  for name in $commands; do
    declare -A wall=() cpu=()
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
          *) echo "unknown command $name" >&2; exit 1 ;;
        esac
        read -r w c < <(run_times tarnwick "${programs[$p]}" "${copies[$p]}" "$line")
        wall[$p]+="$w "
        cpu[$p]+="$c "
      done
      if [[ $with_task != 0 ]]; then
        case $name in
          start) read -r w c < <(run_times task count) ;;
          capture) read -r w c < <(run_times task add "a new thought $RANDOM") ;;
          next) read -r w c < <(run_times task +next list) ;;
          search) read -r w c < <(run_times task "/$word/" all) ;;
        esac
        wall[task]+="$w "
        cpu[task]+="$c "
      fi
    done
    for kind in wall cpu; do
      declare -n figures=$kind
      ours=$(printf '%s\n' ${figures[0]} | median_ms)
      printf '%-14s %9s ms' "$name $kind" "$ours"
      for key in "${keys[@]}"; do
        theirs=$(printf '%s\n' ${figures[$key]} | median_ms)
        printf ' %9s ms %6sx' "$theirs" "$(ratio "$ours" "$theirs")"
      done
      printf '\n'
      unset -n figures
    done
    unset wall cpu
  done
  rm -rf "${copies[@]}"
done
echo "medians of $runs runs; wall: wall time, cpu: processor time (user + system);" \
  "ratios: $build's over the other's; targets at most 1.2x, search at 100,000 items" \
  "under 1.5 s; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
