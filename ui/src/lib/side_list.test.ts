// The sidebar's rows: what each project shows under its head, the project's last row, where the
// rows lie from their measured or guessed heights, the rows a view shows, and the scroll that
// brings a row into view.
import { describe, expect, it } from "vitest";
import type { Project, Task } from "./records";
import {
  LIST_END,
  PROJECT_END,
  ROW_GUESS,
  RowHeights,
  rows_drawn,
  rows_in_view,
  scroll_to_show,
  side_layout,
  side_rows,
  type SideRow,
} from "./side_list";
import type { WorkTab } from "./tabs.svelte";

const project = (id: string) => ({ id, name: id }) as Project;
const task = (id: string, project_id: string) => ({ id, project_id }) as Task;
const tab = (id: string, projectId: string) =>
  ({ id, projectId, kind: "shell", taskId: null }) as WorkTab;

function rows_of(all: boolean, collapsed: string[] = []) {
  const tasks: Record<string, Task[]> = {
    a: [task("a1", "a"), task("a2", "a")],
    b: [],
    c: [task("c1", "c")],
  };
  const terms: Record<string, WorkTab[]> = { b: [tab("sh", "b")] };
  return side_rows({
    projects: [project("a"), project("b"), project("c")],
    tasks_of: (id) => tasks[id] ?? [],
    collapsed: (id) => collapsed.includes(id),
    terminals_of: (id) => terms[id] ?? [],
    all,
  });
}

const summary = (rows: SideRow[]) =>
  rows.map(
    (r) =>
      `${r.key}${"last" in r && r.last ? "." : ""}${r.kind === "project" && r.collapsed ? "^" : ""}`,
  );

describe("side_rows", () => {
  it("gives each project its head, tasks, the no-task line and terminals, the last one marked", () => {
    expect(summary(rows_of(true))).toEqual([
      "p:a",
      "t:a1",
      "t:a2.",
      "p:b",
      "n:b",
      "s:sh.",
      "p:c",
      "t:c1.",
    ]);
    expect(rows_of(true)[0]).toMatchObject({ first: true });
    expect(rows_of(true)[3]).toMatchObject({ first: false });
  });

  it("under a filter: no terminals and no no-task line; a collapsed project shows its head only", () => {
    expect(summary(rows_of(false))).toEqual(["p:a", "t:a1", "t:a2.", "p:b", "p:c", "t:c1."]);
    expect(summary(rows_of(true, ["a", "c"]))).toEqual(["p:a^", "p:b", "n:b", "s:sh.", "p:c^"]);
  });
});

describe("side_layout", () => {
  it("puts each row under the one before, by its measured height or its guess, ends included", () => {
    const rows = rows_of(true, ["c"]);
    const heights = new RowHeights();
    heights.set("p:a", "project", 40);
    heights.set("t:a1", "task", 50);
    const layout = side_layout(rows, heights);
    const tops = [...layout.tops];
    // a2 is not drawn yet: it takes the height of the task row that was.
    expect(tops.slice(0, 4)).toEqual([0, 40, 90, 140 + PROJECT_END]);
    // b: head, the no-task line, its terminal (the last, with the project's end); c collapsed.
    const b = tops[3];
    expect(tops[6]).toBe(b + 40 + ROW_GUESS.none + ROW_GUESS.term + PROJECT_END);
    expect(layout.height).toBe(tops[6] + ROW_GUESS["project-shut"] + PROJECT_END);
    expect(LIST_END).toBeGreaterThan(0);
  });

  it("a row keeps its own height; a project's head its open or folded shape's", () => {
    const heights = new RowHeights();
    expect(heights.set("t:a1", "task", 60)).toBe(true);
    expect(heights.set("t:a2", "task", 38)).toBe(true);
    expect(heights.set("t:a2", "task", 38)).toBe(false);
    expect(heights.set("t:a2", "task", 0)).toBe(false);
    expect([heights.has("t:a2"), heights.has("t:b1")]).toEqual([true, false]);
    const [head, a1, a2] = rows_of(true);
    expect([heights.of(a1), heights.of(a2), heights.of(head)]).toEqual([60, 38, ROW_GUESS.project]);
    heights.set("p:a", "project-shut", 30);
    const [shut] = rows_of(true, ["a"]);
    expect([heights.of(shut), heights.of(head)]).toEqual([30, ROW_GUESS.project]);
  });
});

describe("rows_in_view", () => {
  const tops = Float64Array.from({ length: 5000 }, (_, i) => i * 38);
  const layout = { tops, height: 5000 * 38 };

  it("draws the rows that reach into the view and its margin, by bisection", () => {
    expect(rows_in_view(layout, 0, 380, 0)).toEqual({ first: 0, last: 10 });
    expect(rows_in_view(layout, 3800, 380, 38)).toEqual({ first: 99, last: 111 });
    const end = rows_in_view(layout, layout.height - 380, 380, 0);
    expect([end.first, end.last]).toEqual([4990, 5000]);
    expect(rows_in_view({ tops: new Float64Array(0), height: 0 }, 0, 500)).toEqual({
      first: 0,
      last: 0,
    });
  });
});

describe("scroll_to_show", () => {
  it.each([
    ["shown already", 100, 38, 0, 400, null],
    ["above the view: its top at the view's top", 100, 38, 500, 400, 100],
    ["below the view: its bottom at the view's bottom", 1000, 38, 0, 400, 638],
    ["a row taller than the view, its top above: its top shows", 0, 500, 10, 400, 0],
  ])("%s", (_name, top, height, scroll, view, to) => {
    expect(scroll_to_show(top, height, scroll, view)).toBe(to);
  });
});

describe("rows_drawn", () => {
  it.each([
    ["the rows in view alone", [], [10, 11, 12]],
    ["a kept row far below, with the rows on either side of it", [50], [10, 11, 12, 49, 50, 51]],
    ["a kept row next to the view, nothing twice", [13], [10, 11, 12, 13, 14]],
    ["the first and the last row have one neighbour", [0, 99], [0, 1, 10, 11, 12, 98, 99]],
  ])("%s", (_name, kept, drawn) => {
    expect(rows_drawn(100, { first: 10, last: 13 }, kept)).toEqual(drawn);
  });
});
