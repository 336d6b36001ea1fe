// Rows of the table that `make bench` prints (see bench_table.hpp): appended, tab-separated, to
// the file KIVO_BENCH_TABLE names, when it names one.
import { appendFileSync } from "node:fs";

// `goal` is "none", "ratio" (at most `limit` times the floor), "ratio_min" (at least `limit`
// times the floor: a rate) or "value" (at most `limit` in the figure's unit).
export function table_row(figure, ours, floor, unit, note = "", goal = "none", limit = 0) {
  const file = process.env.KIVO_BENCH_TABLE;
  if (!file) return;
  appendFileSync(file, `${[figure, ours, floor, unit, goal, limit, note].join("\t")}\n`);
}
