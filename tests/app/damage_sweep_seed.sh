#!/usr/bin/env bash
# A short seed of the damage sweep: a small folder filled, then events.db
# damaged in each of the sweep's ways, case by case, on copies; fails when a
# save was lost, moved or refused without a word (damage_sweep exits 1).
#
#   damage_sweep_seed.sh BENCH_FILL DAMAGE_SWEEP
set -euo pipefail
fill=${1:?usage: damage_sweep_seed.sh BENCH_FILL DAMAGE_SWEEP}
sweep=${2:?usage: damage_sweep_seed.sh BENCH_FILL DAMAGE_SWEEP}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$fill" --dir "$work/fill" --items "${SEED_ITEMS:-120}" >"$work/fill.log" 2>&1; then
  cat "$work/fill.log" >&2
  exit 1
fi
"$sweep" --dir "$work/fill" --work "$work/sweep" --kind all \
  --cases "${SEED_CASES:-12}" --seed "${SEED:-54}"
