#!/usr/bin/env bash
# The heal of events.db at a year of data, for two builds side by side in one
# run: each run copies the filled folder's events.db for each build in turn,
# zeroes one page of it and heals it (bench/store/heal_bench.cc), one heal
# per process; prints every run's wall time, processor time and peak resident
# memory, their medians per build, and the ratios of this build to the other.
#
#   bench/store/heal_bench.sh --data DIR [--runs N] [--scratch DIR] \
#       [--build BUILD_DIR] [--zero-page N|root] OTHER_SOURCE_DIR [OTHER_BUILD_DIR]
#
# DIR is a folder made by bench_fill (password "bench password"), e.g. with
# --items 100000; it is only read. OTHER_SOURCE_DIR is the other build's
# source tree (e.g. a git worktree of an older commit): heal_bench.cc is
# copied into it when it lacks the program, and its heal_bench target is
# built in OTHER_BUILD_DIR (default OTHER_SOURCE_DIR/build, configured when
# missing). BUILD_DIR (default: build beside this script's tree) is this
# tree's build.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
runs=3
data=""
scratch="${TMPDIR:-/tmp}/heal-bench-$$"
build="$here/build"
zero=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --scratch) scratch="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --zero-page) zero=(--zero-page "$2"); shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 || -z "$data" ]]; then
  echo "usage: $0 --data DIR [--runs N] [--scratch DIR] [--build DIR] OTHER_SOURCE_DIR [OTHER_BUILD_DIR]" >&2
  exit 2
fi
other_src="$(cd "$1" && pwd)"
other_build="${2:-$other_src/build}"

# The other tree gets the bench program when it has none.
if [[ ! -f "$other_src/bench/store/heal_bench.cc" ]]; then
  cp "$here/bench/store/heal_bench.cc" "$other_src/bench/store/heal_bench.cc"
fi
if ! grep -q heal_bench "$other_src/bench/store/CMakeLists.txt"; then
  printf '\nadd_executable(heal_bench heal_bench.cc)\ntarget_link_libraries(heal_bench PRIVATE tarnwick_store)\n' \
    >>"$other_src/bench/store/CMakeLists.txt"
fi
if [[ ! -f "$other_build/build.ninja" ]]; then
  cmake -S "$other_src" -B "$other_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$other_build" --target heal_bench -j4 >/dev/null
cmake --build "$build" --target heal_bench -j4 >/dev/null

mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
declare -A bins=([this]="$build/bench/store/heal_bench" [other]="$other_build/bench/store/heal_bench")
declare -A wall cpu rss
echo "data: $data ($(du -h "$data/events.db" | cut -f1) events.db); load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= runs; r++)); do
  for which in other this; do
    line="$("${bins[$which]}" --from "$data" --work "$scratch/$which" "${zero[@]}")"
    echo "run $r $which: $line"
    wall[$which]+="$(sed -E 's/.*wall_ms=([0-9.]+).*/\1/' <<<"$line") "
    cpu[$which]+="$(sed -E 's/.*cpu_ms=([0-9.]+).*/\1/' <<<"$line") "
    rss[$which]+="$(sed -E 's/.*peak_rss_mib=([0-9.]+).*/\1/' <<<"$line") "
    rm -rf "$scratch/$which"
  done
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
for which in other this; do
  printf '%-5s median: wall %s ms, processor %s ms, peak resident %s MiB\n' "$which" \
    "$(median "${wall[$which]}")" "$(median "${cpu[$which]}")" "$(median "${rss[$which]}")"
done
awk -v tw="$(median "${wall[this]}")" -v ow="$(median "${wall[other]}")" \
  -v tc="$(median "${cpu[this]}")" -v oc="$(median "${cpu[other]}")" \
  -v tr="$(median "${rss[this]}")" -v or="$(median "${rss[other]}")" \
  'BEGIN { printf "this/other: wall %.2fx, processor %.2fx, peak resident %.2fx (targets: processor at most 0.6x, peak under 400 MiB)\n", tw/ow, tc/oc, tr/or }'
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
