// Rows of the table that `make bench` prints (see bench_table.hpp): appended, tab-separated, to
// the file KIVO_BENCH_TABLE names, when it names one.
import { appendFileSync } from "node:fs";

export function table_row(figure, ours, floor, unit, note = "") {
  const file = process.env.KIVO_BENCH_TABLE;
  if (!file) return;
  appendFileSync(file, `${[figure, ours, floor, unit, "none", 0, note].join("\t")}\n`);
}
