#!/usr/bin/env bash
# The rebuild of the views from the events, for two builds side by side in
# one run: each run copies a filled folder for each build in turn, deletes
# its models.db and opens it with that build's tarnwick-cli (password
# "bench password", then "quit"), so that the unlock rebuilds every view;
# prints every run's wall time, processor time (user + system) and peak
# resident memory (VmHWM), their medians per build and folder, the ratios of
# this build to the other, and, given two folders, how each build's
# processor time grows from the first folder to the second beside the
# growth of the stored events.
#
#   bench/app/rebuild_bench.sh --data DIR [--data DIR2] [--runs N] \
#       [--scratch DIR] [--build BUILD_DIR] OTHER_BUILD_DIR
#
# Each DIR is a folder made by bench_fill (e.g. --items 10000 and --items
# 100000); it is only read. OTHER_BUILD_DIR is the other build's tree (its
# tarnwick-cli target is built there); BUILD_DIR (default: build beside this
# script's tree) is this tree's. The copies go to --scratch (default
# /dev/shm when it exists, so that the disk does not time the run).
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs=3
datas=()
if [[ -d /dev/shm ]]; then scratch="/dev/shm/rebuild-bench-$$"; else scratch="${TMPDIR:-/tmp}/rebuild-bench-$$"; fi
build="$here/build"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --data) datas+=("$(cd "$2" && pwd)"); shift 2 ;;
    --scratch) scratch="$2/rebuild-bench-$$"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 || ${#datas[@]} -eq 0 ]]; then
  echo "usage: $0 --data DIR [--data DIR2] [--runs N] [--scratch DIR] [--build DIR] OTHER_BUILD_DIR" >&2
  exit 2
fi
other_build="$(cd "$1" && pwd)"
# A tree without build files is taken as it is (a copy of a built program).
for b in "$other_build" "$build"; do
  if [[ -f "$b/build.ninja" ]]; then cmake --build "$b" --target tarnwick-cli -j4 >/dev/null; fi
done

mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
declare -A bins=([this]="$build/src/app/tarnwick-cli" [other]="$other_build/src/app/tarnwick-cli")
declare -A wall cpu rss events

# The number of events a rebuild replays, from its own log line of the
# folder at `1` (the progress's maximum is the newest event's number).
stored_events() { sed -nE 's/.*holds no views of the ([0-9]+) aggregates.*/\1/p' "$1" | head -1; }

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for data in "${datas[@]}"; do
  echo "data: $data ($(du -h "$data/events.db" | cut -f1) events.db)"
  for ((r = 1; r <= runs; r++)); do
    for which in other this; do
      work="$scratch/$which"
      rm -rf "$work"
      cp -a "$data" "$work"
      rm -f "$work/models.db"
      sync
      out="$scratch/$which.out"
      /usr/bin/time -f 'time: %e %U %S %M' -o "$scratch/$which.time" \
        "${bins[$which]}" --dir "$work" >"$out" 2>"$scratch/$which.log" <<<$'bench password\nquit' ||
        true
      if ! grep -q "rebuilt models in" "$scratch/$which.log"; then
        # A run the system ends (out of memory) is told, and the others go on.
        echo "run $r $which: the views were not rebuilt ($(tail -c 300 "$scratch/$which.time" | tr '\n' ' '))"
        rm -rf "$work"
        continue
      fi
      read -r _ w u s m <"$scratch/$which.time"
      c="$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')"
      mib="$(awk -v m="$m" 'BEGIN { printf "%.0f", m / 1024 }')"
      key="$data|$which"
      wall[$key]+="$w "
      cpu[$key]+="$c "
      rss[$key]+="$mib "
      events[$data]="$(stored_events "$scratch/$which.log")"
      echo "run $r $which: wall ${w} s, processor ${c} s, peak resident ${mib} MiB ($(grep -o 'rebuilt models in [0-9.a-z]*' "$scratch/$which.log" || true))"
      rm -rf "$work"
    done
  done
  for which in other this; do
    key="$data|$which"
    printf '%-5s median: wall %s s, processor %s s, peak resident %s MiB\n' "$which" \
      "$(median "${wall[$key]}")" "$(median "${cpu[$key]}")" "$(median "${rss[$key]}")"
  done
  awk -v tw="$(median "${wall[$data|this]}")" -v ow="$(median "${wall[$data|other]}")" \
    -v tc="$(median "${cpu[$data|this]}")" -v oc="$(median "${cpu[$data|other]}")" \
    -v tr="$(median "${rss[$data|this]}")" -v or="$(median "${rss[$data|other]}")" \
    'BEGIN { printf "this/other: wall %.2fx, processor %.2fx, peak resident %.2fx\n", tw/ow, tc/oc, tr/or }'
done
if [[ ${#datas[@]} -ge 2 ]]; then
  a="${datas[0]}" b="${datas[1]}"
  echo "growth from $(basename "$a") to $(basename "$b") (aggregates ${events[$a]} -> ${events[$b]}):"
  for which in other this; do
    awk -v x="$(median "${cpu[$a|$which]}")" -v y="$(median "${cpu[$b|$which]}")" \
      -v ea="${events[$a]}" -v eb="${events[$b]}" -v w="$which" \
      'BEGIN { printf "%-5s processor %.1fx for %.1fx the aggregates\n", w, y/x, eb/ea }'
  done
fi
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
