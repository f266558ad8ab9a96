#!/usr/bin/env bash
# One-shot commands of tarnwick-cli beside the same commands of the Debian
# package taskwarrior, on the same items, and the ratio of their wall times.
#
#   bench/cli_vs_taskwarrior.sh [BUILD_DIR] [ITEMS] [RUNS]
#
# BUILD_DIR (default build) holds tarnwick-cli and bench_fill (a Release or
# RelWithDebInfo build with the benchmarks); ITEMS defaults to 10000, RUNS
# (the runs of each command, whose median counts) to 7. taskwarrior is
# installed with apt when missing. bench_fill makes both data sets: a
# Tarnwick data folder (production key costs) and a task list that
# `task import` reads (see bench/app/bench_fill.cc). Each command is a
# whole program run, as a script would start it:
#   capture   tarnwick: capture <text>    task: add <text>
#   next      tarnwick: next              task: +next list   (the next actions)
#   search    tarnwick: search <word>     task: /<word>/ all (also done items)
# tarnwick-cli reads its password from standard input. Target: at most 1.5x.
set -euo pipefail

build=${1:-build}
items=${2:-10000}
runs=${3:-7}
cli=$build/src/app/tarnwick-cli
fill=$build/bench/app/bench_fill
for program in "$cli" "$fill"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 1; }
done
if ! command -v task >/dev/null; then
  apt-get install -y taskwarrior >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fill" --dir "$work/tarnwick" --items "$items" --tasks "$work/tasks.json"
export TASKRC=$work/taskrc TASKDATA=$work/task
mkdir -p "$TASKDATA"
cat >"$TASKRC" <<EOF
data.location=$TASKDATA
confirmation=off
verbose=nothing
gc=on
EOF
import_start=$(date +%s%N)
task import "$work/tasks.json" >/dev/null 2>&1
echo "taskwarrior $(task --version) imported $items tasks in $((($(date +%s%N) - import_start) / 1000000)) ms"

# The median wall time of RUNS runs of a command, in milliseconds.
median_ms() {
  local times=()
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.1f", $1 / 1000 }'
}

tarnwick() {
  printf 'bench password\n%s\nquit\n' "$1" | "$cli" --dir "$work/tarnwick"
}

word=4711
printf '%-10s %12s %12s %8s\n' command tarnwick-cli taskwarrior ratio
for name in capture next search; do
  case $name in
    capture) ours=$(median_ms tarnwick "capture a new thought $RANDOM")
             theirs=$(median_ms task add "a new thought $RANDOM") ;;
    next) ours=$(median_ms tarnwick next)
          theirs=$(median_ms task +next list) ;;
    search) ours=$(median_ms tarnwick "search $word")
            theirs=$(median_ms task "/$word/" all) ;;
  esac
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %9s ms %9s ms %7sx\n' "$name" "$ours" "$theirs" "$ratio"
done
echo "target: at most 1.5x; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
