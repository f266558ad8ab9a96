#!/usr/bin/env bash
# What one long terminal session holds in memory: CAPTURES captures typed into
# one tarnwick-cli session on a new folder, each build in turn; the session's
# private resident memory (RssAnon) after WARMUP captures and at the end, and
# the growth between them.
#
#   bench/store/session_memory.sh [BUILD_DIR] [CAPTURES] [WARMUP] [OTHER_BUILD_DIR ...]
#
# BUILD_DIR defaults to ./build, CAPTURES to 100000, WARMUP to 5000. The
# folders live under $TMPDIR (default /dev/shm, where a flush costs little).
set -euo pipefail

build=${1:-build}
captures=${2:-100000}
warmup=${3:-5000}
shift $(( $# > 3 ? 3 : $# )) || true
builds=("$build" "$@")
scratch=$(mktemp -d "${TMPDIR:-/dev/shm}/tarnwick-session.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rss_anon() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }

# Waits until the session's output shows `n` captures.
wait_for() {
  local out=$1 n=$2
  while [ "$(grep -c '^> captured' "$out" 2>/dev/null || true)" -lt "$n" ] &&
        [ "$(grep -c 'captured' "$out" 2>/dev/null || true)" -lt "$n" ]; do
    sleep 0.2
  done
}

printf '%-40s %10s %12s %12s %12s\n' build captures "after_${warmup}_kib" end_kib growth_mib
for b in "${builds[@]}"; do
  cli="$b/src/app/tarnwick-cli"
  [ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }
  dir="$scratch/$(echo "$b" | tr '/' '_')"
  mkdir -p "$dir"
  out="$dir.out"
  fifo="$dir.in"
  mkfifo "$fifo"
  "$cli" --dir "$dir" <"$fifo" >"$out" 2>"$dir.log" &
  pid=$!
  exec 3>"$fifo"
  printf 'bench password\nbench password\n' >&3
  for ((i = 1; i <= warmup; i++)); do printf 'capture session item %d\n' "$i" >&3; done
  wait_for "$out" "$warmup"
  before=$(rss_anon "$pid")
  for ((i = warmup + 1; i <= captures; i++)); do printf 'capture session item %d\n' "$i" >&3; done
  wait_for "$out" "$captures"
  after=$(rss_anon "$pid")
  printf 'quit\n' >&3
  exec 3>&-
  wait "$pid" || true
  growth=$(awk -v a="$after" -v b="$before" 'BEGIN {printf "%.1f", (a - b) / 1024}')
  printf '%-40s %10d %12d %12d %12s\n' "$b" "$captures" "$before" "$after" "$growth"
  rm -rf "$dir" "$out" "$fifo" "$dir.log"
done
