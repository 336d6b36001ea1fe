#!/usr/bin/env bash
# Builds nothing: runs every benchmark of the dev build, then the page's benchmarks in Chromium
# (when the page is built), and prints one table of every figure beside its floor and its goal.
# BENCH_ONLY=<pattern> runs only the benchmarks whose name matches; PAGE=0 leaves the page out.
set -euo pipefail
cd "$(dirname "$0")/.."
table=$(mktemp /tmp/kivo-bench-table-XXXXXX)
trap 'rm -f "$table"' EXIT
export KIVO_BENCH_TABLE="$table"

ran=0
failed=()
for b in build/dev/bench/*_bench; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  [[ -z "${BENCH_ONLY:-}" || "$name" =~ ${BENCH_ONLY} ]] || continue
  echo "== $name"
  if ! "$b" --benchmark_counters_tabular=true; then failed+=("$name"); fi
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "no benchmarks built (is libbenchmark-dev installed?)" >&2; exit 1; }

if [ "${PAGE:-1}" != 0 ] && [ -z "${BENCH_ONLY:-}" ]; then
  for page in page_start board_render notes_render palette_filter canvas_frames terminal_flood; do
    echo "== $page"
    if ! (cd ui && KIVO_EXE=build/dev/apps/desktop/kivo node "../bench/$page.mjs"); then
      failed+=("$page")
    fi
  done
fi

# The table: figure, ours, floor, ratio, goal, and whether the goal is met; the figures that
# have a goal first.
echo
echo "== every figure beside its floor, measured in the same run"
awk -F'\t' '
  function num(x) { return x == int(x) && x < 1e6 ? sprintf("%d", x) : sprintf("%.2f", x) }
  function line(figure, ours, floor, ratio, goal, met, note,   out) {
    out = sprintf("%-62s %12s %12s %8s  %-16s %s\n", figure, ours, floor, ratio, goal, met)
    if (note != "") out = out sprintf("%-62s %s\n", "", "  (" note ")")
    return out
  }
  {
    figure = $1; ours = $2 + 0; floor = $3 + 0; unit = $4; kind = $5; limit = $6 + 0; note = $7
    ratio = floor > 0 ? sprintf("x%.2f", ours / floor) : "-"
    floor_text = floor > 0 ? num(floor) " " unit : "-"
    goal = ""; met = ""; ok = 1
    if (kind == "ratio") {
      goal = "<= " limit "x floor"
      ok = floor > 0 && ours / floor <= limit
      met = ok ? "yes" : sprintf("NO: x%.2f of the floor, the goal is x%g", ours / floor, limit)
    } else if (kind == "ratio_min") {
      goal = ">= " limit "x floor"
      ok = floor > 0 && ours / floor >= limit
      met = ok ? "yes" : sprintf("NO: x%.2f of the floor, the goal is x%g", floor > 0 ? ours / floor : 0, limit)
    } else if (kind == "value") {
      goal = "<= " limit " " unit
      ok = ours <= limit
      met = ok ? "yes" : sprintf("NO: %s %s, the goal is %g %s", num(ours), unit, limit, unit)
    }
    text = line(figure, num(ours) " " unit, floor_text, ratio, goal, met, note)
    if (goal != "") { goals = goals text; counted++; if (!ok) missed++ } else others = others text
  }
  END {
    printf "%-62s %12s %12s %8s  %-16s %s\n", "figure", "ours", "floor", "ratio", "goal", "met"
    printf "%s", goals
    if (others != "") { print "-- figures without a goal"; printf "%s", others }
    if (missed > 0) printf "\n%d of %d goals not met on this machine; the rows marked NO say by how much.\n", missed, counted
    else if (counted > 0) printf "\nall %d goals are met on this machine.\n", counted
  }
' "$table"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmarks that failed: ${failed[*]}" >&2
  exit 1
fi
