#!/usr/bin/env bash
# Builds nothing: runs every benchmark of the dev build and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
ran=0
for b in build/dev/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "no benchmarks built (is libbenchmark-dev installed?)" >&2; exit 1; }
