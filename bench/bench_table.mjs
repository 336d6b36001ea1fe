// Rows of the table that `make bench` prints (see bench_table.hpp): appended, tab-separated, to
// the file KIVO_BENCH_TABLE names, when it names one. `goal.ratio` sets the most times the floor
// a figure should take.
import { appendFileSync } from "node:fs";

export function table_row(figure, ours, floor, unit, note = "", goal = {}) {
  const file = process.env.KIVO_BENCH_TABLE;
  if (!file) return;
  const [kind, limit] =
    goal.ratio !== undefined ? ["ratio", goal.ratio] : ["none", 0];
  appendFileSync(
    file,
    `${[figure, ours, floor, unit, kind, limit, note].join("\t")}\n`,
  );
}
