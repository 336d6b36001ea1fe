// The lanes board's rules: columns, card placement and order, time texts, moves and menus.
import { beforeEach, describe, expect, it } from "vitest";
import { language } from "./i18n.svelte";
import {
  board_columns,
  branch_line,
  cards_by_column,
  cards_that_fit,
  decide_move,
  DEFAULT_COLUMNS,
  is_drag,
  menu_columns,
  menu_position,
  neighbour_column,
  time_in_column,
  waiting_counts,
} from "./lanes";
import { board_task } from "./board_fixture";
import type { Task } from "./records";

const task = (id: string, extra: Partial<Task> = {}): Task => ({
  ...board_task(id, "progress"),
  created_at: 100,
  column_since: 100,
  ...extra,
});
const draft = (id: string, extra: Partial<Task> = {}) =>
  task(id, {
    draft: { branch: null, existing_branch: false, install_deps: false },
    column: "backlog",
    branch: "",
    ...extra,
  });
const cols = DEFAULT_COLUMNS;

beforeEach(() => {
  language.lang = "en";
});

describe("time in column", () => {
  const now = 1_000_000 * 1000;
  it.each([
    [59, "just now"],
    [60, "1 min here"],
    [3599, "59 min here"],
    [3600, "1 h here"],
    [86399, "23 h here"],
    [86400, "1 d here"],
    [-500, "just now"],
  ])("%i s ago: %s", (ago, text) => {
    expect(time_in_column({ column_since: 1_000_000 - ago, created_at: 1 }, now)).toBe(text);
  });
  it("falls back to the creation time when the column time is 0", () => {
    expect(time_in_column({ column_since: 0, created_at: 1_000_000 - 120 }, now)).toBe(
      "2 min here",
    );
  });
});

describe("cards", () => {
  it("a project without columns gets the five defaults", () => {
    expect(board_columns({ board: { columns: [] } }).map((c) => c.id)).toEqual([
      "backlog",
      "progress",
      "waiting",
      "review",
      "done",
    ]);
  });

  it("places unknown columns first, keeps other projects out, sorts newest first and stably", () => {
    const tasks = [
      task("old", { column_since: 5 }),
      task("lost", { column: "removed" }),
      task("tie1", { column_since: 9 }),
      task("other", { project_id: "q" }),
      task("tie2", { column_since: 9 }),
      task("none", { column: "" }),
    ];
    const placed = cards_by_column("p", tasks, cols);
    expect(placed.get("backlog")?.map((t) => t.id)).toEqual(["lost", "none"]);
    expect(placed.get("progress")?.map((t) => t.id)).toEqual(["tie1", "tie2", "old"]);
  });

  it.each([
    [
      "in the folder with a branch",
      task("a", { in_project: true, branch: "main" }),
      true,
      "main",
      true,
    ],
    [
      "in the folder without a branch",
      task("a", { in_project: true, branch: "" }),
      true,
      "in the project folder",
      false,
    ],
    ["a draft", draft("d"), true, "no branch yet", false],
    ["a project without git", task("a"), false, "in the project folder", false],
    ["an own branch", task("a"), true, "kivo/a", false],
  ])("branch line: %s", (_name, t, git, text, folder) => {
    expect(branch_line(t, git)).toEqual({ text, folder });
  });

  it.each([
    ["whole cards and the one cut by the bottom edge", 684, 97, 8, 7],
    ["a column that ends exactly at a gap", 517, 97, 8, 5],
    ["a column shorter than one card", 40, 97, 8, 1],
    ["no gap", 300, 100, 0, 3],
    ["a column not laid out", 0, 97, 8, 0],
    ["no card measured", 684, 0, 8, 0],
  ])("cards a column shows: %s", (_name, height, card, gap, shown) => {
    expect(cards_that_fit(height, card, gap)).toBe(shown);
  });

  it("counts the tasks waiting for each task", () => {
    const counts = waiting_counts([
      task("a"),
      draft("b", { after: { task: "a", base: "main" } }),
      draft("c", { after: { task: "a", base: "main" } }),
    ]);
    expect(counts.get("a")).toBe(2);
  });
});

describe("moves", () => {
  it.each([
    ["a task to another column", task("t"), "review", { kind: "move", column: "review" }],
    ["a task to its own column", task("t"), "progress", { kind: "none" }],
    ["to a column not on the board", task("t"), "gone", { kind: "none" }],
    [
      "a task from a lost column to the first",
      task("t", { column: "x" }),
      "backlog",
      { kind: "none" },
    ],
    ["a draft to the working column starts it", draft("d"), "progress", { kind: "start" }],
    ["a draft to the waiting column", draft("d"), "waiting", { kind: "none" }],
    ["a draft to the done-rule column", draft("d"), "review", { kind: "none" }],
    ["a draft to a column without rule", draft("d"), "done", { kind: "move", column: "done" }],
  ])("%s", (_name, t, target, decision) => {
    expect(decide_move(t, target, cols)).toEqual(decision);
  });

  it("steps to neighbouring columns and stops at the ends", () => {
    expect(neighbour_column(task("t", { column: "done" }), cols, 1)).toBeNull();
    expect(neighbour_column(task("t", { column: "backlog" }), cols, -1)).toBeNull();
    expect(neighbour_column(task("t", { column: "x" }), cols, 1)).toBe("progress");
    expect(neighbour_column(task("t"), cols, -1)).toBe("backlog");
  });

  it("a draft's menu lists no working, waiting or done-rule column", () => {
    expect(menu_columns(draft("d"), cols).map((c) => c.id)).toEqual(["done"]);
    expect(menu_columns(task("t"), cols).map((c) => c.id)).toEqual([
      "backlog",
      "waiting",
      "review",
      "done",
    ]);
  });

  it.each([
    [3, 1, false],
    [3, 2, true],
    [-4, 0, false],
    [0, -5, true],
  ])("a pointer move of %i, %i is a drag: %s", (dx, dy, drag) => {
    expect(is_drag(dx, dy)).toBe(drag);
  });

  it("keeps the menu inside the window", () => {
    const win = { width: 800, height: 600 };
    expect(menu_position({ right: 300, bottom: 100, top: 80 }, 4, win)).toEqual({
      left: 110,
      top: 104,
    });
    expect(menu_position({ right: 100, bottom: 580, top: 560 }, 4, win)).toEqual({
      left: 8,
      top: 418,
    });
    expect(menu_position({ right: 900, bottom: 100, top: 80 }, 1, win).left).toBe(602);
  });
});
