// Rows of the table that `make bench` prints (see bench_table.hpp): appended, tab-separated, to
// the file KIVO_BENCH_TABLE names, when it names one. `goal` holds at most one of: `ratio`, the
// most times the floor a figure should take; `ratio_min`, the least times the floor a rate should
// reach; `value`, the most the figure should be in its own unit.
import { appendFileSync } from "node:fs";

export function table_row(figure, ours, floor, unit, note = "", goal = {}) {
  const file = process.env.KIVO_BENCH_TABLE;
  if (!file) return;
  const [kind, limit] =
    goal.ratio !== undefined
      ? ["ratio", goal.ratio]
      : goal.ratio_min !== undefined
        ? ["ratio_min", goal.ratio_min]
        : goal.value !== undefined
          ? ["value", goal.value]
          : ["none", 0];
  appendFileSync(file, `${[figure, ours, floor, unit, kind, limit, note].join("\t")}\n`);
}
