// The page's copy of the board: the snapshot's projects, tasks, statuses and links, patched by
// events and by the answers of commands. Task records are plain, never changed in place: a
// change puts a new record in a new list, so that thousands of tasks cost no state each.
import type {
  AppState,
  BackendEvent,
  LinkEntry,
  LinksView,
  Project,
  Task,
  TaskStatus,
} from "./records";

const NO_TASKS: readonly Task[] = [];

export class BoardStore {
  #projects = $state<Project[]>([]);
  #tasks = $state.raw<Task[]>([]);
  #statuses = $state<Record<string, TaskStatus>>({});
  #distros = $state<string[]>([]);
  #links = $state<LinkEntry[]>([]);
  #handles = $state<Record<string, string>>({});
  #links_paused = $state(false);
  #platform = $state("windows");
  #packaged = $state(false);
  #loaded = $state(false);

  // The tasks of each project, in task-list order: grouped once whenever the task list changes,
  // not once per project that asks.
  readonly #by_project = $derived.by(() => {
    const groups = new Map<string, Task[]>();
    for (const task of this.#tasks) {
      const group = groups.get(task.project_id);
      if (group) group.push(task);
      else groups.set(task.project_id, [task]);
    }
    return groups;
  });

  // Each task by its id, indexed once whenever the task list changes.
  readonly #by_id = $derived.by(() => {
    const index = new Map<string, Task>();
    for (const task of this.#tasks) index.set(task.id, task);
    return index;
  });

  readonly working = $derived(this.#count("working"));
  readonly waiting = $derived(this.#count("waiting"));

  get projects(): readonly Project[] {
    return this.#projects;
  }
  get tasks(): readonly Task[] {
    return this.#tasks;
  }
  get statuses(): Readonly<Record<string, TaskStatus>> {
    return this.#statuses;
  }
  get distros(): readonly string[] {
    return this.#distros;
  }
  get links(): readonly LinkEntry[] {
    return this.#links;
  }
  get handles(): Readonly<Record<string, string>> {
    return this.#handles;
  }
  get links_paused(): boolean {
    return this.#links_paused;
  }
  get platform(): string {
    return this.#platform;
  }
  get packaged(): boolean {
    return this.#packaged;
  }
  /** True once a snapshot arrived. */
  get loaded(): boolean {
    return this.#loaded;
  }

  /** A task's status; "idle" for a task without one. */
  status_of(task_id: string): TaskStatus {
    return this.#statuses[task_id] ?? "idle";
  }

  /** The task with this id; none for no id or a task not on the board. */
  task(id: string | null | undefined): Task | undefined {
    return id == null ? undefined : this.#by_id.get(id);
  }

  tasks_of(project_id: string): readonly Task[] {
    return this.#by_project.get(project_id) ?? NO_TASKS;
  }

  project(id: string): Project | undefined {
    return this.#projects.find((p) => p.id === id);
  }

  /** Replaces every store with the snapshot's. */
  apply_snapshot(state: AppState): void {
    this.#projects = state.projects ?? [];
    this.#tasks = state.tasks ?? [];
    this.#statuses = state.statuses ?? {};
    this.#distros = state.distros ?? [];
    this.#links = state.links ?? [];
    this.#handles = state.handles ?? {};
    this.#links_paused = state.links_paused ?? false;
    this.#platform = state.platform ?? "windows";
    this.#packaged = state.packaged ?? false;
    this.#loaded = true;
  }

  /** Appends a project that was just added. */
  add_project(project: Project): void {
    if (!this.#projects.some((p) => p.id === project.id)) this.#projects.push(project);
  }

  /** Drops a removed project and its tasks. */
  drop_project(project_id: string): void {
    this.#projects = this.#projects.filter((p) => p.id !== project_id);
    this.#tasks = this.#tasks.filter((t) => t.project_id !== project_id);
  }

  /** Takes a refreshed project record in place of the one with its id. */
  replace_project(project: Project): void {
    const at = this.#projects.findIndex((p) => p.id === project.id);
    if (at >= 0) this.#projects[at] = project;
  }

  drop_task(task_id: string): void {
    delete this.#statuses[task_id];
    this.#tasks = this.#tasks.filter((t) => t.id !== task_id);
  }

  /** Replaces the task with the same id, or appends it; answers the stored record. */
  upsert_task(task: Task): Task {
    const at = this.#tasks.findIndex((t) => t.id === task.id);
    this.#tasks = at >= 0 ? this.#tasks.with(at, task) : [...this.#tasks, task];
    return task;
  }

  /**
   * Stores the task with this id with `changes` put in, as a new record; answers it, or none
   * for a task not on the board.
   */
  patch_task(task_id: string, changes: Partial<Task>): Task | undefined {
    const at = this.#tasks.findIndex((t) => t.id === task_id);
    if (at < 0) return undefined;
    const task = { ...this.#tasks[at], ...changes };
    this.#tasks = this.#tasks.with(at, task);
    return task;
  }

  /** Takes the links and handles of a link command's answer (or of `links-changed`). */
  set_links(view: LinksView): void {
    this.#links = view.links ?? [];
    this.#handles = view.handles ?? {};
  }

  /** Drops a removed link until the next `links-changed` confirms it. */
  remove_link(id: string): void {
    this.#links = this.#links.filter((l) => l.id !== id);
  }

  set_links_paused(paused: boolean): void {
    this.#links_paused = paused;
  }

  /** Applies one back-end event to the stores. */
  apply_event(event: BackendEvent): void {
    switch (event.event) {
      case "task-status":
        this.#statuses[event.payload.task_id] = event.payload.status;
        break;
      case "task-column": {
        const { task_id, column, column_since, pinned } = event.payload;
        this.patch_task(task_id, { column, column_since, pinned });
        break;
      }
      case "task-pr":
        this.patch_task(event.payload.task_id, { pr: event.payload.pr });
        break;
      case "links-changed":
        this.set_links(event.payload);
        break;
      case "link-flow":
      case "pty-exit":
        break;
    }
  }

  // Walks the statuses, fewer than the tasks, and counts those of tasks on the board.
  #count(status: TaskStatus): number {
    let n = 0;
    for (const [id, s] of Object.entries(this.#statuses)) {
      if (s === status && this.#by_id.has(id)) n += 1;
    }
    return n;
  }
}
