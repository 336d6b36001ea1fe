// The sidebar's state: open flag, width and filter (each kept in local storage), and the marks
// that keep a task which just left the filter in view for a moment.
import type { TaskStatus } from "./records";
import { read_choice, read_key, read_number, write_key } from "./storage";

export type SideFilter = "all" | "active" | "waiting";

export const SIDE_WIDTH = 272;
export const LEFT_MARK_MS = 4000;

/** A finite width limited to 220 .. min(520, half the window), rounded; else 272. */
export function clamp_side_width(width: number, window_width = globalThis.innerWidth ?? 1440) {
  if (!Number.isFinite(width)) return SIDE_WIDTH;
  const most = Math.min(520, window_width / 2);
  return Math.round(Math.min(most, Math.max(220, width)));
}

const busy = (s: TaskStatus | undefined) => s === "working" || s === "waiting";

export class SidebarState {
  #open = $state(read_key("kivo.sidebar") !== "closed");
  #width = $state(clamp_side_width(read_number("kivo.sideW", SIDE_WIDTH)));
  #filter = $state<SideFilter>(read_choice("kivo.sideFilter", ["all", "active", "waiting"], "all"));
  #left = $state<Record<string, true>>({});
  // Collapse marks: one map for "all", one for the other filters (emptied when the filter changes).
  #collapsed_all = $state<Record<string, boolean>>({});
  #collapsed_filtered = $state<Record<string, boolean>>({});
  #resizing = $state(false);
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();

  get open(): boolean {
    return this.#open;
  }
  get width(): number {
    return this.#width;
  }
  get filter(): SideFilter {
    return this.#filter;
  }

  toggle(): void {
    this.#open = !this.#open;
    write_key("kivo.sidebar", this.#open ? "open" : "closed");
  }

  /** True while the grip is being dragged. */
  get resizing(): boolean {
    return this.#resizing;
  }

  set_filter(filter: SideFilter): void {
    if (filter !== this.#filter) this.#collapsed_filtered = {};
    this.#filter = filter;
    write_key("kivo.sideFilter", filter);
  }

  /** The status bar's links: the filter, or back to "all"; a closed sidebar opens. */
  toggle_filter(filter: SideFilter): void {
    this.set_filter(this.#filter === filter ? "all" : filter);
    if (!this.#open) this.toggle();
  }

  set_width(width: number, store = true, window_width?: number): void {
    this.#width = clamp_side_width(width, window_width);
    if (store) write_key("kivo.sideW", String(this.#width));
  }

  /** The grip's drag: the width follows the pointer, and is stored when the drag ends. */
  begin_resize(): void {
    this.#resizing = true;
  }

  end_resize(): void {
    if (!this.#resizing) return;
    this.#resizing = false;
    write_key("kivo.sideW", String(this.#width));
  }

  collapsed(project_id: string): boolean {
    return this.#marks()[project_id] ?? false;
  }

  set_collapsed(project_ids: readonly string[], collapsed: boolean): void {
    const marks = this.#marks();
    for (const id of project_ids) marks[id] = collapsed;
  }

  #marks(): Record<string, boolean> {
    return this.#filter === "all" ? this.#collapsed_all : this.#collapsed_filtered;
  }

  passes(task_id: string, status: TaskStatus): boolean {
    if (this.#filter === "all" || this.#left[task_id]) return true;
    return this.#filter === "active" ? busy(status) : status === "waiting";
  }

  /** Called before a new status is stored: a task leaving the filter stays 4 s in view. */
  keep(task_id: string, old: TaskStatus | undefined, next: TaskStatus): void {
    if (this.#filter === "all" || old === undefined) return;
    const leaves =
      this.#filter === "active"
        ? busy(old) && !busy(next)
        : old === "waiting" && next !== "waiting";
    if (!leaves) return;
    this.#left[task_id] = true;
    clearTimeout(this.#timers.get(task_id));
    this.#timers.set(
      task_id,
      setTimeout(() => {
        this.#timers.delete(task_id);
        delete this.#left[task_id];
      }, LEFT_MARK_MS),
    );
  }

  dispose(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }
}
