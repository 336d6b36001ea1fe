// The rules of the lanes board that do not depend on the page: the columns shown, where each
// card goes, the time-in-column text, what a move does and which columns a card's menu offers.
import { translate } from "./i18n.svelte";
import type { Column, Project, Task } from "./records";

/** The board a project gets when it has no columns of its own. */
export const DEFAULT_COLUMNS: readonly Column[] = Object.freeze([
  { id: "backlog", name: "", color: "#9aa3b2", rule: "note" },
  { id: "progress", name: "", color: "#9ec0f5", rule: "working" },
  { id: "waiting", name: "", color: "#f2b661", rule: "waiting" },
  { id: "review", name: "", color: "#7dd3a8", rule: "done" },
  { id: "done", name: "", color: "#6b7380", rule: null },
]);

export function board_columns(project: Pick<Project, "board">): readonly Column[] {
  const own = project.board?.columns ?? [];
  return own.length > 0 ? own : DEFAULT_COLUMNS;
}

/** The column a task is shown in: its own when it is on the board, else the first one. */
export function column_of(task: Pick<Task, "column">, columns: readonly Column[]): string {
  return columns.some((c) => c.id === task.column) ? task.column : (columns[0]?.id ?? "");
}

/** The project's cards per column id, newest `column_since` first, stable for equal values. */
export function cards_by_column(
  project_id: string,
  tasks: readonly Task[],
  columns: readonly Column[],
): Map<string, Task[]> {
  const out = new Map<string, Task[]>(columns.map((c) => [c.id, []]));
  // What column_of answers, with the columns' ids read once rather than once per task.
  const first = columns[0]?.id ?? "";
  for (let i = 0; i < tasks.length; i++) {
    const task = tasks[i];
    if (task.project_id !== project_id) continue;
    (out.get(task.column) ?? out.get(first))?.push(task);
  }
  for (const list of out.values())
    list.sort((a, b) => (b.column_since ?? 0) - (a.column_since ?? 0));
  return out;
}

/** The cards each column draws at the least before any has been laid out. */
export const FIRST_CARDS = 3;

/** The least of the window's height that is not a column's cards: the title bar, the board's
 * padding and head, the column's padding, head and rule, and the status bar (216 px as the page
 * is styled), less a margin for fonts that draw them a little shorter. */
export const AROUND_CARDS_PX = 210;

/** The height of a card with a title of one line and no chip, as the page is styled, and the
 * space between cards. */
export const CARD_PX = 101;
export const CARD_GAP_PX = 8;

/**
 * The cards each column draws before any has been laid out, in a window `window_height` pixels
 * high: as many as its tallest column shows of cards of one line, so that the first frame is
 * laid out once where the cards are that short.
 */
export function first_cards(window_height: number): number {
  return Math.max(
    FIRST_CARDS,
    cards_that_fit(window_height - AROUND_CARDS_PX, CARD_PX, CARD_GAP_PX),
  );
}

/**
 * How many cards a column of `height` pixels shows when no card is shorter than `card` pixels
 * and cards lie `gap` pixels apart: those wholly in view and the one its bottom edge cuts.
 */
export function cards_that_fit(height: number, card: number, gap: number): number {
  if (!(card > 0) || !(height > 0)) return 0;
  return Math.ceil((height + gap) / (card + gap));
}

/** The first column whose rule is `working`. */
export function working_column(columns: readonly Column[]): Column | undefined {
  return columns.find((c) => c.rule === "working");
}

/** A column a draft may sit in or be dropped on: no rule, `note` or `working`. */
export function draft_friendly(column: Column): boolean {
  return column.rule === null || column.rule === "note" || column.rule === "working";
}

/** How long a task has been in its column, for its card: "just now", "5 min here", "2 h here"... */
export function time_in_column(
  task: Pick<Task, "column_since" | "created_at">,
  now_ms: number,
): string {
  const since = task.column_since ? task.column_since : task.created_at;
  const minutes = Math.max(0, Math.floor((now_ms / 1000 - since) / 60));
  if (minutes < 1) return translate("raias.now");
  const t =
    minutes < 60
      ? `${minutes} min`
      : minutes < 1440
        ? `${Math.floor(minutes / 60)} h`
        : `${Math.floor(minutes / 1440)} d`;
  return translate("raias.here", { t });
}

export type MoveDecision =
  | { readonly kind: "none" }
  | { readonly kind: "start" }
  | { readonly kind: "move"; readonly column: string };

/** What moving a task to a column does: nothing, start a draft, or a plain move. */
export function decide_move(
  task: Pick<Task, "column" | "draft">,
  target: string,
  columns: readonly Column[],
): MoveDecision {
  const column = columns.find((c) => c.id === target);
  if (!column || column_of(task, columns) === target) return { kind: "none" };
  if (task.draft !== null) {
    if (!draft_friendly(column)) return { kind: "none" };
    if (column.id === working_column(columns)?.id) return { kind: "start" };
  }
  return { kind: "move", column: target };
}

/** The column before (-1) or after (+1) the task's, or none at either end. */
export function neighbour_column(
  task: Pick<Task, "column">,
  columns: readonly Column[],
  step: -1 | 1,
): string | null {
  const at = columns.findIndex((c) => c.id === column_of(task, columns));
  return columns[at + step]?.id ?? null;
}

/** The columns a card's "Move to" menu lists; a draft sees only columns without rule or `note`. */
export function menu_columns(
  task: Pick<Task, "column" | "draft">,
  columns: readonly Column[],
): Column[] {
  const current = column_of(task, columns);
  return columns.filter(
    (c) => c.id !== current && (task.draft === null || c.rule === null || c.rule === "note"),
  );
}

/** The branch line of a card. */
export function branch_line(
  task: Pick<Task, "draft" | "in_project" | "branch">,
  git_or_repos: boolean,
): { readonly text: string; readonly folder: boolean } {
  if (task.in_project && git_or_repos && task.draft === null && task.branch)
    return { text: task.branch, folder: true };
  if (task.draft !== null) return { text: translate("raias.noBranch"), folder: false };
  if (!git_or_repos || (task.in_project && !task.branch))
    return { text: translate("raias.inFolder"), folder: false };
  return { text: task.branch, folder: false };
}

/** How many tasks wait for each task id. */
export function waiting_counts(tasks: readonly Task[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const t of tasks) if (t.after) out.set(t.after.task, (out.get(t.after.task) ?? 0) + 1);
  return out;
}

/** Whether the pointer has gone far enough from the press point for a drag. */
export function is_drag(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) >= 5;
}

/** Where the card menu opens, kept inside the window. */
export function menu_position(
  button: Pick<DOMRect, "right" | "bottom" | "top">,
  entries: number,
  window_size: { readonly width: number; readonly height: number },
): { readonly left: number; readonly top: number } {
  const height = 32 * entries + 10;
  const left = Math.max(8, Math.min(button.right - 190, window_size.width - 190 - 8));
  const below = button.bottom + 4;
  const top =
    below + height > window_size.height - 8 ? Math.max(8, button.top - height - 4) : below;
  return { left, top };
}
