// The tab list that every view mode shares: opening, activating and closing tabs, the split
// pair of tabs mode with its ratio, and each project's memory of its active tab and pair.
import type { Channel } from "./bridge/channel";
import { read_number, write_key } from "./storage";
import type { ViewMode } from "../views/view_mode";

export type TabKind = "agent" | "shell" | "md";

/** Opens the tab's host session with the pane's size and output channel. */
export type TabStart = (cols: number, rows: number, channel: Channel<unknown>) => Promise<unknown>;

export interface WorkTab {
  readonly id: string;
  readonly kind: TabKind;
  readonly taskId: string | null;
  readonly projectId: string;
  title: string;
  alive: boolean;
  readonly start: TabStart | null;
  readonly md?: { name: string; path: string; fresh: boolean };
}

/** Two tab ids side by side, left first. */
export type SplitPair = readonly [string, string];

/** Runs when a tab is closed; the promise is what a later delete or removal waits for. */
export type CloseHook = (tab: WorkTab) => Promise<void> | void;

/** How long a delete or removal waits for the close hooks of the tabs it closes. */
export const CLOSE_WAIT_MS = 2000;

export const SPLIT_KEY = "kivo.split";

let tab_counter = 0;

/** A fresh tab id, also the id of the tab's host terminal. */
export function new_tab_id(now: number = Date.now()): string {
  tab_counter += 1;
  return `term-${now.toString(36)}-${tab_counter}`;
}

/** Keeps each pane at least 280 px wide while the stage allows it, never under 20 % of it. */
export function clamp_split_ratio(ratio: number, width = 0): number {
  if (!Number.isFinite(ratio)) return 0.5;
  const share = width > 0 ? 280 / width : 0;
  const g = Math.max(0.2, Math.min(0.45, share));
  return Math.min(1 - g, Math.max(g, ratio));
}

interface Memory {
  active: string | null;
  split: SplitPair | null;
}

export interface TabsHost {
  /** The current view mode. */
  mode(): ViewMode;
  /** Makes the task the selected task (a tab that became active through a close). */
  select_task(task_id: string): void;
  /** Closes the lanes drawer (the active tab was closed in lanes mode). */
  close_drawer?(): void;
}

export class TabsStore {
  #tabs = $state<WorkTab[]>([]);
  #active = $state<string | null>(null);
  #split = $state<SplitPair | null>(null);
  #ratio = $state(clamp_split_ratio(read_number(SPLIT_KEY, 0.5)));
  /** The side of the pair that was active when tabs mode was left. */
  #side_left_active = true;
  readonly #memory = new Map<string, Memory>();
  readonly #hooks: CloseHook[] = [];
  readonly #host: TabsHost;

  constructor(host: TabsHost) {
    this.#host = host;
  }

  get tabs(): readonly WorkTab[] {
    return this.#tabs;
  }
  get active(): string | null {
    return this.#active;
  }
  get split(): SplitPair | null {
    return this.#split;
  }
  get ratio(): number {
    return this.#ratio;
  }

  find(id: string | null): WorkTab | undefined {
    return id === null ? undefined : this.#tabs.find((t) => t.id === id);
  }

  of_project(project_id: string | null): WorkTab[] {
    return this.#tabs.filter((t) => t.projectId === project_id);
  }

  /** The live agent tab of a task, if one is open. */
  live_agent_of(task_id: string): WorkTab | undefined {
    return this.#tabs.find((t) => t.kind === "agent" && t.taskId === task_id && t.alive);
  }

  /** Appends a tab; the answer is the stored (reactive) record. */
  append(tab: WorkTab): WorkTab {
    this.#tabs.push(tab);
    return this.#tabs[this.#tabs.length - 1];
  }

  /** The host's session of this tab ended: its label dims, its screen stays. */
  mark_ended(id: string): void {
    const tab = this.find(id);
    if (tab) tab.alive = false;
  }

  /** Adds a hook that runs for every closed tab (note tabs save their last edits there). */
  on_close(hook: CloseHook): () => void {
    this.#hooks.push(hook);
    return () => {
      const i = this.#hooks.indexOf(hook);
      if (i >= 0) this.#hooks.splice(i, 1);
    };
  }

  activate_tab(id: string): void {
    const target = this.find(id);
    const previous = this.find(this.#active);
    if (target && (!previous || previous.projectId !== target.projectId)) {
      if (previous) this.#remember(previous.projectId);
      const memory = this.#memory.get(target.projectId);
      let pair: SplitPair | null = null;
      if (memory?.split && memory.split.every((t) => this.find(t))) {
        pair = memory.split;
        if (!pair.includes(id)) {
          pair = memory.active === pair[0] ? [id, pair[1]] : [pair[0], id];
        }
      }
      this.#split = pair;
      this.#active = id;
      return;
    }
    const split = this.#split;
    if (this.#host.mode() === "tabs" && split && !split.includes(id)) {
      this.#split = split[0] === this.#active ? [id, split[1]] : [split[0], id];
    }
    this.#active = id;
  }

  /** Pairs the active tab with a neighbour, or ends the split; false when a new shell is needed. */
  toggle_split(current_project: string | null): boolean {
    if (this.#host.mode() !== "tabs" || this.#active === null) return true;
    if (this.#split) {
      this.#split = null;
      return true;
    }
    const own = this.of_project(current_project);
    const i = own.findIndex((t) => t.id === this.#active);
    if (i < 0) return true;
    if (i + 1 < own.length) this.#split = [own[i].id, own[i + 1].id];
    else if (i > 0) this.#split = [own[i - 1].id, own[i].id];
    else return false;
    return true;
  }

  /** Splits the active tab with a newly opened one, which becomes active on the right. */
  split_with(id: string): void {
    if (this.#host.mode() === "tabs" && this.#active !== null && this.find(this.#active)) {
      this.#split = [this.#active, id];
      this.#active = id;
    } else {
      this.activate_tab(id);
    }
  }

  end_split(): void {
    this.#split = null;
  }

  /** Leaving tabs mode: the pair remembers which of its sides was active. */
  leave_tabs(): void {
    if (this.#split) this.#side_left_active = this.#active !== this.#split[1];
  }

  /**
   * Entering tabs mode with a pair: a tab made active meanwhile (in the lanes drawer, on the
   * canvas) takes the remembered side; with none active, that side becomes active again.
   */
  enter_tabs(): void {
    const split = this.#split;
    if (!split) return;
    const left = this.#side_left_active;
    if (this.#active === null) this.#active = left ? split[0] : split[1];
    else if (!split.includes(this.#active))
      this.#split = left ? [this.#active, split[1]] : [split[0], this.#active];
  }

  /** Closes the tab; the answer settles when its close hooks have run. */
  close_tab(id: string): Promise<void> {
    const index = this.#tabs.findIndex((t) => t.id === id);
    if (index < 0) return Promise.resolve();
    const tab = this.#tabs[index];
    this.#tabs.splice(index, 1);
    let partner: string | null = null;
    if (this.#split?.includes(id)) {
      partner = this.#split[0] === id ? this.#split[1] : this.#split[0];
      this.#split = null;
    }
    for (const memory of this.#memory.values()) {
      if (memory.active === id) memory.active = null;
      if (memory.split?.includes(id)) memory.split = null;
    }
    if (this.#active === id) {
      if (this.#host.mode() === "lanes") {
        this.#active = null;
        this.#host.close_drawer?.();
      } else {
        const next = this.#next_after(tab, index, partner);
        this.#active = next?.id ?? null;
        if (next?.taskId) this.#host.select_task(next.taskId);
      }
    }
    const runs = this.#hooks.map(async (hook) => hook(tab));
    return Promise.allSettled(runs).then(() => undefined);
  }

  /**
   * Closes every tab that matches and waits for their close hooks, at most CLOSE_WAIT_MS, so
   * that a task is deleted or a project removed only after its notes were saved.
   */
  async close_where(matches: (tab: WorkTab) => boolean): Promise<void> {
    const closing = this.#tabs.filter(matches).map((t) => this.close_tab(t.id));
    if (closing.length === 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS)));
    await Promise.race([Promise.all(closing), limit]);
    clearTimeout(timer);
  }

  /** Whether the tab's pane is on screen in the tabs area. */
  pane_visible(id: string, current_project: string | null): boolean {
    if (this.#host.mode() !== "tabs") return id === this.#active;
    const tab = this.find(id);
    if (!tab || tab.projectId !== current_project) return false;
    return id === this.#active || (this.#split?.includes(id) ?? false);
  }

  /** Sets the split ratio within the stage's limits; `store` keeps it for the next start. */
  set_ratio(ratio: number, width: number, store = true): void {
    this.#ratio = clamp_split_ratio(ratio, width);
    if (store) write_key(SPLIT_KEY, String(this.#ratio));
  }

  /** Switching projects: the current project's best tab becomes active, or nothing is. */
  follow_project(current_project: string | null, selected_task: string | null): void {
    const active = this.find(this.#active);
    if (active && active.projectId === current_project) return;
    const own = this.of_project(current_project);
    const remembered = current_project ? this.#memory.get(current_project)?.active : null;
    const pick =
      own.find((t) => t.kind === "agent" && t.taskId !== null && t.taskId === selected_task) ??
      own.find((t) => t.id === remembered) ??
      own.find((t) => t.taskId !== null && t.taskId === selected_task) ??
      own[0];
    if (pick) {
      this.activate_tab(pick.id);
      if (pick.taskId && pick.taskId !== selected_task) this.#host.select_task(pick.taskId);
      return;
    }
    if (active) this.#remember(active.projectId);
    this.#active = null;
    this.#split = null;
  }

  #remember(project_id: string): void {
    this.#memory.set(project_id, { active: this.#active, split: this.#split });
  }

  #next_after(closed: WorkTab, index: number, partner: string | null): WorkTab | undefined {
    const p = this.find(partner);
    if (p) return p;
    const same = (t: WorkTab) => t.projectId === closed.projectId;
    return this.#tabs.slice(index).find(same) ?? this.#tabs.slice(0, index).reverse().find(same);
  }
}
