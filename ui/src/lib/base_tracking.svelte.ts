// How far each started task is behind its project's base branch, asked project by project with
// a throttle and one request in flight per project; the same answers start or release the tasks
// that wait for another task's branch to reach the base.
import { translate } from "./i18n.svelte";
import type { BaseStatus, Project, StartOptions, SyncResult, Task } from "./records";
import { base_branch_of, error_text, has_git_or_repos } from "./tip";

export interface BaseTrackingDeps {
  base_status(project_id: string): Promise<BaseStatus>;
  start_task(task_id: string, options: StartOptions): Promise<Task>;
  stop_waiting(task_id: string): Promise<Task>;
  sync_base(task_id: string): Promise<SyncResult>;
  ask_sync(task_id: string): Promise<unknown>;
  projects(): readonly Project[];
  tasks(): readonly Task[];
  /** The project's tasks, grouped once per change of the task list rather than per question. */
  tasks_of(project_id: string): readonly Task[];
  upsert_task(task: Task): Task;
  install_deps(): boolean;
  toast(text: string, bad: boolean): void;
  /** A started task gets its agent tab in the background. */
  open_in_background(task: Task): void;
  /** The selected task's changes are read again. */
  refresh_changes(): void;
  now(): number;
}

const THROTTLE_MS = 5000;

/** Whether a task gets a behind-base box: it lacks commits of its base and has a folder of its own. */
export function behind_box_shown(task: Pick<Task, "in_project" | "draft">, count: number): boolean {
  return count > 0 && !task.in_project && task.draft === null;
}

export class BaseTracking {
  behind = $state<Record<string, number>>({});
  /** Tasks whose bring-in or ask runs: a set, so one finishing never frees another's buttons. */
  sync_busy = $state(new Set<string>());
  readonly #in_flight = new Set<string>();
  readonly #rerun = new Set<string>();
  readonly #last = new Map<string, number>();
  readonly #deps: BaseTrackingDeps;
  /** Tasks being started from the page; shared with the board's start-now. */
  readonly starting: Set<string>;

  constructor(deps: BaseTrackingDeps, starting: Set<string>) {
    this.#deps = deps;
    this.starting = starting;
  }

  refresh(project_id: string, forced: boolean): void {
    const project = this.#deps.projects().find((p) => p.id === project_id);
    if (!project || !has_git_or_repos(project)) return;
    if (this.#in_flight.has(project_id)) {
      if (forced) this.#rerun.add(project_id);
      return;
    }
    const own = this.#deps.tasks_of(project_id);
    if (!own.some((t) => t.draft === null || t.after)) return;
    const now = this.#deps.now();
    const last = this.#last.get(project_id);
    if (!forced && last !== undefined && now - last < THROTTLE_MS) return;
    this.#last.set(project_id, now);
    this.#in_flight.add(project_id);
    void this.#deps
      .base_status(project_id)
      .then(
        (answer) => this.#apply(project, answer),
        () => undefined,
      )
      .finally(() => {
        this.#in_flight.delete(project_id);
        if (this.#rerun.delete(project_id)) this.refresh(project_id, true);
      });
  }

  /** The projects asked about: those with git or sub-repositories. */
  #tracked(): string[] {
    return this.#deps
      .projects()
      .filter(has_git_or_repos)
      .map((p) => p.id);
  }

  refresh_all(forced: boolean): void {
    for (const id of this.#tracked()) this.refresh(id, forced);
  }

  /**
   * Asks every project as refresh_all does, one project to a task, so that frames and key
   * presses come between the questions. The answer stops those not asked yet.
   */
  refresh_each(forced: boolean): () => void {
    const ids = this.#tracked();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ask = (at: number) => {
      timer = null;
      if (at >= ids.length) return;
      this.refresh(ids[at], forced);
      timer = setTimeout(() => ask(at + 1), 0);
    };
    ask(0);
    return () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
  }

  #apply(project: Project, answer: BaseStatus): void {
    const own = new Set(this.#deps.tasks_of(project.id).map((t) => t.id));
    const next: Record<string, number> = {};
    for (const [id, n] of Object.entries(this.behind)) if (!own.has(id)) next[id] = n;
    Object.assign(next, answer.behind ?? {});
    this.behind = next;
    const find = (id: string) => this.#deps.tasks().find((t) => t.id === id);
    for (const id of answer.told ?? []) {
      const task = find(id);
      if (!task) continue;
      delete task.after;
      this.#deps.toast(
        translate("base.told", { task: task.title, base: project.base_branch }),
        false,
      );
    }
    for (const id of answer.stopped ?? []) {
      const task = find(id);
      if (task) delete task.after;
    }
    for (const id of answer.ready ?? []) {
      const task = find(id);
      if (task) void this.#start_ready(task, project);
    }
  }

  async #start_ready(task: Task, project: Project): Promise<void> {
    if (this.starting.has(task.id)) return;
    this.starting.add(task.id);
    try {
      const started = this.#deps.upsert_task(
        await this.#deps.start_task(task.id, {
          branch: null,
          existing_branch: false,
          install_deps: this.#deps.install_deps(),
          in_project: false,
        }),
      );
      this.#deps.open_in_background(started);
      this.#deps.toast(
        translate("base.started", { task: started.title, base: project.base_branch }),
        false,
      );
    } catch (failure) {
      this.#deps.toast(error_text(failure), true);
      try {
        this.#deps.upsert_task(await this.#deps.stop_waiting(task.id));
      } catch {
        // the draft keeps its record; the next refresh tells again
      }
    } finally {
      this.starting.delete(task.id);
    }
  }

  /** Merges the base into the task's folder, or asks its agent to. */
  async sync(task: Task, ask: boolean): Promise<void> {
    const project = this.#deps.projects().find((p) => p.id === task.project_id);
    const base = base_branch_of(project, translate("base.word"));
    this.sync_busy.add(task.id);
    this.sync_busy = new Set(this.sync_busy);
    try {
      if (ask) {
        await this.#deps.ask_sync(task.id);
        this.#deps.toast(translate("base.asked"), false);
      } else {
        const result = await this.#deps.sync_base(task.id);
        if (result === "merged") {
          this.#deps.toast(translate("base.merged", { base }), false);
          const next = { ...this.behind };
          delete next[task.id];
          this.behind = next;
          this.#deps.refresh_changes();
        } else if (result === "conflict") {
          this.#deps.toast(translate("base.conflict", { base }), true);
        } else {
          this.#deps.toast(translate("base.dirty", { base }), true);
        }
      }
    } catch (failure) {
      this.#deps.toast(error_text(failure), true);
    } finally {
      const rest = new Set(this.sync_busy);
      rest.delete(task.id);
      this.sync_busy = rest;
    }
  }
}
