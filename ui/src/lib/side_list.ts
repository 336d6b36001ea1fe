// The sidebar's list as rows: each shown project's head, its tasks that pass the filter, the
// line that says it has none, and its terminals; where each row lies from its real height, and
// which rows a scroll position shows, so that the list draws only the rows in view.
import type { Project, Task } from "./records";
import type { WorkTab } from "./tabs.svelte";

export type SideRow =
  | {
      readonly kind: "project";
      readonly key: string;
      readonly project: Project;
      /** The first project: no line above it. */
      readonly first: boolean;
      readonly collapsed: boolean;
    }
  | {
      readonly kind: "task";
      readonly key: string;
      readonly project: Project;
      readonly task: Task;
      readonly last: boolean;
    }
  | {
      readonly kind: "none";
      readonly key: string;
      readonly project: Project;
      readonly last: boolean;
    }
  | {
      readonly kind: "term";
      readonly key: string;
      readonly project: Project;
      readonly tab: WorkTab;
      readonly last: boolean;
    };

export interface SideRowsInput {
  /** The projects shown, in project order. */
  readonly projects: readonly Project[];
  /** The tasks of a project that pass the filter, in task-list order. */
  readonly tasks_of: (project_id: string) => readonly Task[];
  readonly collapsed: (project_id: string) => boolean;
  /** The project's shell tabs that belong to no task; only asked when the filter is "all". */
  readonly terminals_of: (project_id: string) => readonly WorkTab[];
  readonly all: boolean;
}

/** The key of a task's row. */
export const task_row_key = (task_id: string): string => `t:${task_id}`;

/** The rows of the list, top to bottom. */
export function side_rows(input: SideRowsInput): SideRow[] {
  const rows: SideRow[] = [];
  input.projects.forEach((project, index) => {
    const collapsed = input.collapsed(project.id);
    rows.push({ kind: "project", key: `p:${project.id}`, project, first: index === 0, collapsed });
    if (collapsed) return;
    const tasks = input.tasks_of(project.id);
    const terms = input.all ? input.terminals_of(project.id) : [];
    const none = tasks.length === 0 && input.all;
    const count = tasks.length + (none ? 1 : 0) + terms.length;
    let at = 0;
    for (const task of tasks) {
      at += 1;
      rows.push({ kind: "task", key: task_row_key(task.id), project, task, last: at === count });
    }
    if (none) {
      at += 1;
      rows.push({ kind: "none", key: `n:${project.id}`, project, last: at === count });
    }
    for (const tab of terms) {
      at += 1;
      rows.push({ kind: "term", key: `s:${tab.id}`, project, tab, last: at === count });
    }
  });
  return rows;
}

/** Heights a row is taken to have until a row of its shape has been drawn and measured. */
export const ROW_GUESS: Readonly<Record<RowShape, number>> = {
  project: 37,
  "project-shut": 35,
  task: 38,
  none: 22,
  term: 38,
};
/** The space under a project's last row (and under a collapsed project's head). */
export const PROJECT_END = 8;

/** The space under the list's last row. */
export const LIST_END = 12;

/** Rows of one shape are drawn alike (their texts never wrap), so one measured row tells the
 * height of all the others not drawn yet. */
export type RowShape = "project" | "project-shut" | "task" | "none" | "term";

export function row_shape(row: SideRow): RowShape {
  if (row.kind === "project") return row.collapsed ? "project-shut" : "project";
  return row.kind;
}

/** Heights measured as rows are drawn: by row, and the last one of each shape. */
export class RowHeights {
  readonly #by_key = new Map<string, number>();
  readonly #by_shape = new Map<RowShape, number>();

  /** Keeps a measured height; true when it changes what the layout knows (a row measured for
   * the first time counts: it now lies where it was drawn). */
  set(key: string, shape: RowShape, height: number): boolean {
    if (!(height > 0)) return false;
    const changed = this.#by_key.get(key) !== height || this.#by_shape.get(shape) !== height;
    this.#by_key.set(key, height);
    this.#by_shape.set(shape, height);
    return changed;
  }

  /** Whether the row has been drawn and measured. */
  has(key: string): boolean {
    return this.#by_key.has(key);
  }

  /** The row's own height when it was drawn as it is, else that of its shape, else the guess. */
  of(row: SideRow): number {
    const shape = row_shape(row);
    const own = row.kind === "project" ? undefined : this.#by_key.get(row.key);
    return own ?? this.#by_shape.get(shape) ?? ROW_GUESS[shape];
  }
}

/** The space a row takes: its height, and the space that ends its project when it is the
 * project's last row. */
export function row_height(row: SideRow, heights: RowHeights): number {
  const ends = row.kind === "project" ? row.collapsed : row.last;
  return heights.of(row) + (ends ? PROJECT_END : 0);
}

export interface SideLayout {
  /** The top of each row. */
  readonly tops: Float64Array;
  readonly height: number;
}

export function side_layout(rows: readonly SideRow[], heights: RowHeights): SideLayout {
  const tops = new Float64Array(rows.length);
  let top = 0;
  for (let i = 0; i < rows.length; i++) {
    tops[i] = top;
    top += row_height(rows[i], heights);
  }
  return { tops, height: top };
}

/** The least of the window's height that is not the list's: the title bar, the list's head and
 * filter, its foot and the status bar (191 px as the page is styled), less a margin for fonts
 * that draw the filter and the foot a little shorter. */
export const AROUND_LIST_PX = 180;

/** Whether two layouts put every row at the same place. */
export function same_layout(a: SideLayout, b: SideLayout): boolean {
  if (a.height !== b.height || a.tops.length !== b.tops.length) return false;
  for (let i = 0; i < a.tops.length; i++) if (a.tops[i] !== b.tops[i]) return false;
  return true;
}

/** Pixels drawn beyond each edge of the view. */
export const OVERSCAN_PX = 320;

/** The rows [first, last) that lie within a view of `height` pixels scrolled to `scroll`. */
export function rows_in_view(
  layout: SideLayout,
  scroll: number,
  height: number,
  overscan = OVERSCAN_PX,
): { first: number; last: number } {
  const top = scroll - overscan;
  const bottom = scroll + height + overscan;
  const tops = layout.tops;
  const n = tops.length;
  // The last row that starts at or above `top`, by bisection.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.max(0, lo - 1);
  let last = first;
  while (last < n && tops[last] < bottom) last++;
  return { first, last };
}

/**
 * Where to scroll so that the row [top, top + height) shows whole in a view of `view` pixels
 * scrolled to `scroll`: as little as it takes, or null when it shows already.
 */
export function scroll_to_show(
  top: number,
  height: number,
  scroll: number,
  view: number,
): number | null {
  if (top < scroll) return top;
  if (top + height > scroll + view) return Math.max(0, top + height - view);
  return null;
}

/**
 * The rows to draw: those in view, and the rows `kept` (by index: the one holding the focus or a
 * rename) with the rows on either side of them, so that Tab and Shift+Tab reach the next row as
 * they would in a whole list. Costs what is drawn, not what the list holds.
 */
export function rows_drawn(
  count: number,
  view: { first: number; last: number },
  kept: Iterable<number>,
): number[] {
  const extra = new Set<number>();
  for (const i of kept) {
    for (let k = Math.max(0, i - 1); k <= Math.min(count - 1, i + 1); k++) {
      if (k < view.first || k >= view.last) extra.add(k);
    }
  }
  const indices: number[] = [];
  for (let i = view.first; i < view.last; i++) indices.push(i);
  if (extra.size === 0) return indices;
  return [...indices, ...extra].sort((a, b) => a - b);
}
