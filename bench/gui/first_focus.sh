#!/usr/bin/env bash
# From Return in the password field to the first focus on a control of the
# window, on the day's first unlock (a pass of the scrub due) beside an
# unlock with the day's pass done, for one build or several taking turns.
#
#   bench/gui/first_focus.sh DATA_DIR [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR ...]
#
# DATA_DIR is a filled data folder (`bench_fill --dir DIR --items N`,
# password "bench password"); it is only read. BUILD_DIR (default build) and
# each OTHER_BUILD_DIR hold bench/app/scrub_bench and bench/gui/
# gui_startup_bench built from this tree's bench/gui/gui_startup_bench.cc,
# which builds against older windows too (for an older tree: copy the file
# there and build its gui_startup_bench target). Every build runs on a copy
# of the folder of its own (in TARNWICK_BENCH_SCRATCH, default TMPDIR or
# /tmp), and a first run of that build's scrub_bench, not timed, makes its
# record of a finished pass (scrub.state in the build's own format). Each of
# RUNS (default 3) rounds runs, for every build in turn (the first place
# goes round), one unlock of the window (`gui_startup_bench --runs 1
# --no-visits`, offscreen) with no scrub.state (the day's pass begins at the
# unlock) and one with the build's finished pass's record (which of the two
# comes first changes from round to round).
# Prints each run's Return to the first focus and to the search field, the
# medians per build and the ratio of the unlock with the pass due to the one
# with it done. Targets: the first focus within 1 s at 100,000 items, the
# pass due within 1.2x of done.
set -euo pipefail

usage="usage: bench/gui/first_focus.sh DATA_DIR [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR ...]"
data=${1:?$usage}
build=${2:-build}
runs=${3:-3}
builds=("$build" "${@:4}")
for b in "${builds[@]}"; do
  for program in bench/app/scrub_bench bench/gui/gui_startup_bench; do
    [[ -x $b/$program ]] || { echo "missing $b/$program" >&2; exit 1; }
  done
  grep -q -- --no-visits "$b/bench/gui/gui_startup_bench" ||
    { echo "$b/bench/gui/gui_startup_bench was not built from this tree's file" >&2; exit 1; }
done
[[ -f $data/events.db ]] || { echo "no events.db in $data" >&2; exit 1; }

work=$(mktemp -d "${TARNWICK_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/first-focus.XXXXXX")
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < ${#builds[@]}; i++)); do
  cp -a "$data" "$work/data-$i"
  rm -f "$work/data-$i/scrub.state"
  "${builds[$i]}/bench/app/scrub_bench" --dir "$work/data-$i" --runs 1 >/dev/null 2>&1
  [[ -f $work/data-$i/scrub.state ]] ||
    { echo "${builds[$i]}: scrub_bench wrote no scrub.state" >&2; exit 1; }
  cp "$work/data-$i/scrub.state" "$work/done-$i.state"
done
sync

# One unlock of build I with the scrub's record STATE (due or done); prints
# "FOCUS_MS SEARCH_MS".
unlock() {
  local i=$1 state=$2 dir=$work/data-$1 out
  if [[ $state == due ]]; then
    rm -f "$dir/scrub.state"
  else
    cp "$work/done-$i.state" "$dir/scrub.state"
  fi
  out=$("${builds[$i]}/bench/gui/gui_startup_bench" --dir "$dir" --runs 1 --no-visits 2>/dev/null)
  # The figure before the first "ms" of each line.
  awk 'function ms() { for (k = 1; k < NF; k++) if ($(k + 1) == "ms") return $k }
       /^Return to first focus/ { f = ms() } /^Return to search field/ { s = ms() }
       END { print f, s }' <<<"$out"
}

median() {
  sort -n | awk 'NF { v[++n] = $1 } END { printf "%.1f", v[int((n + 1) / 2)] }'
}

declare -A focus=() search=()
echo "$(nproc) processors; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; r++)); do
  for ((turn = 0; turn < ${#builds[@]}; turn++)); do
    i=$(((turn + r) % ${#builds[@]}))
    # Which of the two goes first changes each round too.
    states=(due done)
    ((r % 2 == 0)) || states=(done due)
    for state in "${states[@]}"; do
      read -r f s < <(unlock "$i" "$state")
      printf 'round %d  %-28s pass %-4s  first focus %9.1f ms  search field %9.1f ms\n' \
        "$((r + 1))" "${builds[$i]}" "$state" "$f" "$s"
      focus[$i,$state]+="$f"$'\n'
      search[$i,$state]+="$s"$'\n'
    done
  done
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs:"
for ((i = 0; i < ${#builds[@]}; i++)); do
  due=$(median <<<"${focus[$i,due]}")
  done_=$(median <<<"${focus[$i,done]}")
  printf '%-28s first focus: pass due %9.1f ms, done %9.1f ms (%.2fx); search field: due %9.1f ms, done %9.1f ms\n' \
    "${builds[$i]}" "$due" "$done_" "$(awk -v a="$due" -v b="$done_" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$(median <<<"${search[$i,due]}")" "$(median <<<"${search[$i,done]}")"
done
