// The page's state as the root component holds it: the board, the settings, the toast and the
// view mode, and the start of the page (crash report, snapshot, events, settings).
import { tick } from "svelte";
import { BoardStore } from "./board.svelte";
import { DictationState } from "./dictation.svelte";
import { dictation_host } from "./dictation_host";
import type { VoiceSettingHost } from "./voice_setting.svelte";
import type { Channel } from "./bridge/channel";
import type { CommandClient } from "./command_client";
import { BridgeError, type Host, type Unlisten } from "./bridge/host";
import { translate } from "./i18n.svelte";
import { task_title } from "./i18n.svelte";
import type { AppState, BackendEvent, EventName, Project, Settings, Task } from "./records";
import { take_answered_snapshot, take_first_snapshot } from "./first_snapshot";
import { write_key } from "./storage";
import { SidebarState } from "./sidebar.svelte";
import { PopupMenus } from "./menus.svelte";
import { CLOSE_WAIT_MS, new_tab_id, TabsStore, type WorkTab } from "./tabs.svelte";
import { save_all_notes } from "./note_editors";
import { NotesStore } from "./notes.svelte";
import { apply_settings, SettingsStore } from "./settings.svelte";
import type { SettingsHost } from "./settings_dialog.svelte";
import { UpdateState } from "./update.svelte";
import { error_text, quote_path_for_location } from "./tip";
import { ToastState } from "./toast.svelte";
import { MODE_KEY, stored_view_mode, type ViewMode } from "../views/view_mode";
import { CanvasState } from "./canvas/canvas.svelte";
import { visible_canvas_width } from "./canvas/geometry";
import { link_curve } from "./canvas/link_rules";
import { LinkState } from "./canvas/links.svelte";
import { page_port_of } from "./canvas/preview_address";
import { PreviewProbes } from "./canvas/previews.svelte";
import { reduced_motion } from "./motion";
import { idle_after_paint } from "./after_paint";

/** How long the work area's layout moves after a change of view mode. */
export const LAYOUT_ANIMATION_MS = 420;

export const BACKEND_EVENTS: readonly EventName[] = [
  "task-status",
  "task-column",
  "task-pr",
  "links-changed",
  "link-flow",
  "pty-exit",
];

export class PageModel {
  readonly board = new BoardStore();
  readonly settings = new SettingsStore();
  readonly toast = new ToastState();
  readonly side = new SidebarState();
  readonly menus = new PopupMenus();

  #mode = $state<ViewMode>(stored_view_mode());
  #selected = $state<string | null>(null);
  #last_project = $state<string | null>(null);
  #refocus = $state(0);
  /** True while the Ctrl key is down; cleared when the window loses focus. */
  #ctrl_held = $state(false);
  #layout_animation = $state(false);
  #layout_timer: ReturnType<typeof setTimeout> | null = null;
  /** The row or tab whose task name is being edited, and that task. */
  #renaming = $state<{ id: string; task_id: string } | null>(null);
  /** The language the back end was last told of. */
  #told_language: string | null = null;
  /** Projects whose git refresh is under way. */
  readonly #refreshing = new Set<string>();
  /** Asks the shell to show the add-project dialog (set by the root component). */
  on_add_project: () => void = () => undefined;
  /** Closes the lanes drawer (set by the root component, which owns it). */
  on_close_drawer: () => void = () => undefined;
  /** A line was typed (a carriage return sent) in a tab's terminal (set by the root component). */
  on_submit: (tab: WorkTab) => void = () => undefined;
  /** Saves every open note; the window's close and an update's install wait for it. */
  save_all_notes: () => Promise<void> = () => save_all_notes();
  readonly updates: UpdateState;
  readonly tabs = new TabsStore({
    mode: () => this.#mode,
    select_task: (id) => this.select_task(id),
    close_drawer: () => this.on_close_drawer(),
  });
  /** The canvas: places, sticky notes, previews, pan and zoom (its notes are read at once). */
  readonly canvas = new CanvasState({
    view_width: () =>
      visible_canvas_width(
        globalThis.innerWidth ?? 1440,
        this.side.open && this.#mode !== "lanes" ? this.side.width : null,
      ),
    reduced_motion,
    on_save_failed: () => this.toast.show(translate("cv.notSaved"), true),
  });
  readonly links: LinkState;
  readonly previews: PreviewProbes;
  readonly notes: NotesStore;
  /** Dictation: the Talk button, its shortcut and the model offer. */
  readonly dictation: DictationState;
  readonly #client: CommandClient;
  readonly #host: Host;
  readonly #root: HTMLElement;
  /** The first snapshot, shown before the page was drawn, until the page starts. */
  #first: AppState | null;

  constructor(client: CommandClient, bridge: Host, root: HTMLElement) {
    this.#client = client;
    this.#host = bridge;
    this.#root = root;
    this.links = new LinkState({
      client,
      board: this.board,
      toast: (text, bad) => this.toast.show(text, bad),
      curve_of: (link) =>
        link_curve(link, this.tabs.tabs, this.canvas.places, this.canvas.layout_zoom),
      shown: () => this.#mode === "canvas",
      reduced_motion,
    });
    this.previews = new PreviewProbes(this.canvas, {
      port_open: (port) => client.portOpen(port),
      listening_ports: () => client.listeningPorts(),
      shown: () => this.#mode === "canvas" && this.tabs.tabs.length > 0,
      tasks: () => this.board.tasks,
      selected_task: () => this.#selected,
      page_port: typeof location === "undefined" ? null : page_port_of(location),
    });
    this.notes = new NotesStore({
      client,
      board: this.board,
      tabs: this.tabs,
      mode: () => this.#mode,
      selected_task: () => this.#selected,
      current_project: () => this.current_project,
      select_tab: (tab) => this.select_tab(tab),
      placed: (id) => {
        if (this.#mode === "canvas") this.canvas.place_pane(id);
      },
      add_project: () => this.on_add_project(),
      close_menus: () => this.menus.close_all(),
      toast: (text, bad) => this.toast.show(text, bad),
    });
    this.dictation = new DictationState(dictation_host(client, bridge, this.tabs, this.toast));
    this.updates = new UpdateState({
      invoke: (command, args) => bridge.invoke(command, args),
      channel: (onmessage) => bridge.channel(onmessage),
      app_version: () => bridge.app_version(),
      auto_update: () => this.settings.value.auto_update,
      packaged: () => this.board.packaged,
      loaded: () => this.board.loaded,
      save_notes: () => this.save_all_notes_briefly(),
    });
    // A closed tab loses its canvas place.
    this.tabs.on_close((tab) => this.canvas.drop_place(tab.id));
    // The board's first snapshot, when its answer is in already, is drawn by the page's first
    // render rather than by a second one once the page has started.
    this.#first = take_answered_snapshot();
    if (this.#first) {
      this.board.apply_snapshot(this.#first);
      this.adopt_settings(this.#first.settings);
    }
  }

  get ctrl_held(): boolean {
    return this.#ctrl_held;
  }

  /** The Ctrl key's state, from every key press and release; false when the window blurs. */
  set ctrl_held(held: boolean) {
    if (this.#ctrl_held !== held) this.#ctrl_held = held;
  }

  /** What the settings dialog's voice-model row reads and deletes through. */
  voice_setting_host(): VoiceSettingHost {
    return {
      voice_state: () => this.#client.voiceState(),
      voice_remove: () => this.#client.voiceRemove(),
      toast: (text, bad) => this.toast.show(text, bad),
    };
  }

  /** What the settings dialog changes and saves through. */
  settings_host(): SettingsHost {
    return {
      current: () => this.settings.value,
      adopt: (settings) => this.adopt_settings(settings),
      change: (settings) => this.change_settings(settings),
      save: (settings) => this.#client.saveSettings({ ...settings }),
      remove_hooks: () => this.#client.agentHooksRemove(),
      saved: (text, bad) => this.toast.show(text, bad),
    };
  }

  get mode(): ViewMode {
    return this.#mode;
  }

  get connection() {
    return this.#host.connection.status;
  }

  get selected_task(): string | null {
    return this.#selected;
  }

  get refocus_tick(): number {
    return this.#refocus;
  }

  /** The selected task's project, else the last project, else the first one. */
  get current_project(): Project | null {
    const projects = this.board.projects;
    const task = this.board.task(this.#selected);
    const id = task?.project_id ?? this.#last_project;
    return projects.find((p) => p.id === id) ?? projects[0] ?? null;
  }

  select_task(task_id: string | null): void {
    this.#selected = task_id;
    const task = this.board.tasks.find((t) => t.id === task_id);
    if (task) this.#last_project = task.project_id;
  }

  refocus(): void {
    this.#refocus += 1;
  }

  /**
   * Gives the keys back to the active pane once the page has settled, unless something took them
   * meanwhile (the sticky note or the dialog that a palette entry just opened).
   */
  async refocus_if_free(): Promise<void> {
    await tick();
    const active = document.activeElement;
    if (active === null || active === document.body) this.refocus();
  }

  get renaming(): { id: string; task_id: string } | null {
    return this.#renaming;
  }

  /** Starts editing a task's name at a sidebar row (the task id) or an agent tab (its id). */
  start_rename(id: string, task_id: string): void {
    const task = this.board.tasks.find((t) => t.id === task_id);
    if (task && task.draft === null) this.#renaming = { id, task_id };
  }

  end_rename(): void {
    this.#renaming = null;
  }

  /** Ends renaming; a changed, non-blank name is sent and the answer's title kept. */
  async commit_task_rename(task_id: string, text: string): Promise<void> {
    this.#renaming = null;
    const task = this.board.tasks.find((t) => t.id === task_id);
    const title = text.trim();
    if (!task || title === "" || title === task_title(task)) return;
    try {
      const answer = await this.#client.renameTask(task_id, title);
      this.board.patch_task(task_id, { title: answer.title });
    } catch (error) {
      this.toast.show(error_text(error), true);
    }
  }

  /**
   * Stores an image pasted into a terminal of the project and answers its path quoted for the
   * project's shell, ready to paste; an empty text after an error toast when it cannot be stored.
   */
  async save_image(project_id: string, bytes: Uint8Array, ext: string): Promise<string> {
    try {
      const path = await this.#client.pasteImage(project_id, bytes, ext);
      const project = this.board.projects.find((p) => p.id === project_id);
      return project ? quote_path_for_location(path, project.location) : path;
    } catch (error) {
      this.toast.show(error_text(error), true);
      return "";
    }
  }

  /** Asks whether a folder without git became a repository; one call per project at a time. */
  async refresh_project_git(project_id: string): Promise<void> {
    if (this.#refreshing.has(project_id)) return;
    this.#refreshing.add(project_id);
    try {
      const answer = await this.#client.projectRefreshGit(project_id);
      if (answer) {
        this.board.replace_project(answer.project);
        for (const task of answer.tasks) this.board.upsert_task(task);
      }
    } catch {
      // A background refresh fails silently.
    } finally {
      this.#refreshing.delete(project_id);
    }
  }

  /** True while the work area's layout moves (after entering tabs or canvas mode). */
  get layout_animation(): boolean {
    return this.#layout_animation;
  }

  /** Lets the work area's layout move for a while; nothing moves under reduced motion. */
  play_layout_animation(): void {
    if (reduced_motion()) return;
    this.#layout_animation = true;
    if (this.#layout_timer !== null) clearTimeout(this.#layout_timer);
    this.#layout_timer = setTimeout(() => {
      this.#layout_timer = null;
      this.#layout_animation = false;
    }, LAYOUT_ANIMATION_MS);
  }

  set_view_mode(mode: ViewMode): void {
    if (mode === this.#mode) return;
    if (this.#mode === "tabs") this.tabs.leave_tabs();
    if (mode === "tabs") this.tabs.enter_tabs();
    if (mode !== "lanes") this.play_layout_animation();
    // No pane shows on the canvas without a place.
    if (mode === "canvas") for (const tab of this.tabs.tabs) this.canvas.place_pane(tab.id);
    this.#mode = mode;
    write_key(MODE_KEY, mode);
  }

  cycle_view_mode(): void {
    this.set_view_mode(
      this.#mode === "tabs" ? "lanes" : this.#mode === "lanes" ? "canvas" : "tabs",
    );
  }

  /** Opens the task's agent terminal, or brings its live one forward. */
  open_task(task: Task, background = false): void {
    if (!background) this.select_task(task.id);
    const live = this.tabs.live_agent_of(task.id);
    if (live) {
      if (!background) {
        this.tabs.activate_tab(live.id);
        if (this.#mode === "canvas") this.canvas.bring_to_top(live.id);
      }
      return;
    }
    const id = new_tab_id();
    const tab = this.tabs.append({
      id,
      kind: "agent",
      taskId: task.id,
      projectId: task.project_id,
      title: task_title(task),
      alive: true,
      start: (cols, rows, channel) => this.#start_agent(task.id, id, cols, rows, channel),
    });
    // Every tab appended while the canvas shows gets a place, a background one too.
    if (this.#mode === "canvas") this.canvas.place_pane(tab.id);
    if (!background) this.tabs.activate_tab(tab.id);
  }

  async #start_agent(
    task_id: string,
    id: string,
    cols: number,
    rows: number,
    ch: Channel<unknown>,
  ) {
    await this.#client.openTaskTerminal(task_id, id, cols, rows, ch);
    if (this.board.task(task_id)?.started === false)
      this.board.patch_task(task_id, { started: true });
  }

  /** A plain shell in the current project (and the selected task when it belongs to it). */
  open_shell_tab(split = false): void {
    const project = this.current_project;
    if (!project) {
      this.on_add_project();
      return;
    }
    const task = this.board.tasks.find(
      (t) => t.id === this.#selected && t.project_id === project.id,
    );
    const id = new_tab_id();
    const task_id = task?.id ?? null;
    this.tabs.append({
      id,
      kind: "shell",
      taskId: task_id,
      projectId: project.id,
      title: `${task ? task_title(task) : project.name} · ${translate("tabs.terminal")}`,
      alive: true,
      start: (cols, rows, channel) =>
        this.#client.openShell(project.id, task_id, id, cols, rows, channel),
    });
    if (this.#mode === "canvas") this.canvas.place_pane(id);
    if (split) this.tabs.split_with(id);
    else this.tabs.activate_tab(id);
    this.refocus();
  }

  /** Deletes a task after its tabs are closed and their last saves are in (at most 2 s). */
  async delete_task(task_id: string): Promise<void> {
    await this.tabs.close_where((t) => t.taskId === task_id);
    await this.#client.deleteTask(task_id);
    this.board.drop_task(task_id);
    if (this.#selected === task_id) this.#selected = null;
  }

  /** Removes a project the same way: its tabs first, then the command. */
  async remove_project(project_id: string): Promise<void> {
    await this.tabs.close_where((t) => t.projectId === project_id);
    await this.#client.removeProject(project_id);
    const selected = this.board.tasks.find((t) => t.id === this.#selected);
    if (selected?.project_id === project_id) this.#selected = null;
    if (this.#last_project === project_id) this.#last_project = null;
    this.board.drop_project(project_id);
  }

  select_tab(tab: WorkTab): void {
    this.tabs.activate_tab(tab.id);
    if (this.#mode === "canvas") this.canvas.bring_to_top(tab.id);
    if (tab.taskId) this.select_task(tab.taskId);
    else if (this.current_project?.id !== tab.projectId) {
      this.#selected = null;
      this.#last_project = tab.projectId;
    }
    this.refocus();
  }

  toggle_split(): void {
    if (!this.tabs.toggle_split(this.current_project?.id ?? null)) this.open_shell_tab(true);
    this.refocus();
  }

  /** The label a tab shows: its task's current title when the task still exists. */
  tab_label(tab: WorkTab): string {
    const task = tab.taskId ? this.board.tasks.find((t) => t.id === tab.taskId) : undefined;
    if (tab.kind === "md" || !task) return tab.title;
    return tab.kind === "agent"
      ? task_title(task)
      : `${task_title(task)} · ${translate("tabs.terminal")}`;
  }

  /** Takes the given settings over the page's and applies them. */
  adopt_settings(settings: Partial<Settings> | null | undefined): void {
    this.settings.merge(settings);
    apply_settings(this.settings.value, {
      root: this.#root,
      // The back end hears of a language once, not again with every settings record.
      set_language: (lang) => {
        if (lang === this.#told_language) return Promise.resolve(null);
        this.#told_language = lang;
        return this.#client.setLanguage(lang);
      },
    });
  }

  /** Takes the given settings over the page's, applies them and saves the whole record. */
  async change_settings(settings: Partial<Settings>): Promise<void> {
    this.adopt_settings(settings);
    await this.#client.saveSettings({ ...this.settings.value });
  }

  /** Saves every open note, waiting at most CLOSE_WAIT_MS (closing, the update's restart). */
  async save_all_notes_briefly(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      this.save_all_notes().catch(() => undefined),
      new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS))),
    ]);
    clearTimeout(timer);
  }

  /**
   * Asks for the board (or takes the answer of a question already asked) and shows it, unless
   * `current` says by then that a later question was asked.
   */
  async load_snapshot(
    asked: Promise<AppState> | null = null,
    current: () => boolean = () => true,
  ): Promise<void> {
    const state = await (asked ?? this.#client.getState());
    // An answer overtaken by a later question shows nothing.
    if (!current()) return;
    this.board.apply_snapshot(state);
    this.adopt_settings(state.settings);
    this.updates.snapshot_loaded();
  }

  /** Follows the Ctrl key on the window (before any pane or field sees the key). */
  #track_ctrl(): () => void {
    if (typeof window === "undefined") return () => undefined;
    const on_key = (e: KeyboardEvent) => (this.ctrl_held = e.ctrlKey);
    const on_blur = () => (this.ctrl_held = false);
    window.addEventListener("keydown", on_key, true);
    window.addEventListener("keyup", on_key, true);
    window.addEventListener("blur", on_blur);
    return () => {
      window.removeEventListener("keydown", on_key, true);
      window.removeEventListener("keyup", on_key, true);
      window.removeEventListener("blur", on_blur);
    };
  }

  /** Starts the page; the answer ends everything it started. */
  start(): () => void {
    const unlisteners: Promise<Unlisten>[] = [];
    // Events that arrive before the first snapshot is shown wait for it, then apply in order: the
    // snapshot would otherwise replace what they changed. An event sets its value outright, so
    // one the snapshot already holds changes nothing when it applies again.
    let held: BackendEvent[] | null = this.#first ? null : [];
    let stopped = false;
    const apply = (event: BackendEvent) => {
      if (event.event === "task-status") {
        const old = this.board.statuses[event.payload.task_id];
        this.side.keep(event.payload.task_id, old, event.payload.status);
      }
      this.board.apply_event(event);
      if (event.event === "pty-exit") this.tabs.mark_ended(event.payload.id);
      if (event.event === "links-changed") this.links.links_changed();
      if (event.event === "link-flow") this.links.link_flow(event.payload);
      if (event.event === "task-status" && event.payload.status !== "working") {
        const task = this.board.tasks.find((t) => t.id === event.payload.task_id);
        const project = task ? this.board.project(task.project_id) : undefined;
        if (project && !project.git) void this.refresh_project_git(project.id);
      }
    };
    for (const name of BACKEND_EVENTS) {
      unlisteners.push(
        this.#host.listen(name, (e) => {
          const event = e as BackendEvent;
          if (held) held.push(event);
          else apply(event);
        }),
      );
    }
    this.adopt_settings(null);
    // What the first frame does not show is asked for once it has painted, when the page is idle.
    let stop_updates: () => void = () => undefined;
    const cancel_later = idle_after_paint([
      () =>
        void this.#client
          .crashReport()
          .then((report) => {
            if (report) this.toast.show(translate("crash.last", { e: report }), true);
          })
          .catch(() => undefined),
      () => (stop_updates = this.updates.start()),
    ]);
    // The board is asked for again each time the socket is back after a drop: what changed while
    // it was down never came. Events wait for that answer too; only the latest answer shows.
    let round = 0;
    const take_board = (asked: Promise<AppState> | null) => {
      const mine = ++round;
      const current = () => mine === round && !stopped;
      held ??= [];
      void this.load_snapshot(asked, current)
        .catch((error: unknown) => {
          if (!current()) return;
          // A refused or unreachable back end is on the connection banner already.
          if (error instanceof BridgeError && error.reason !== "protocol") return;
          this.toast.show(error_text(error), true);
        })
        .finally(() => {
          if (!current()) return;
          const waiting = held ?? [];
          held = null;
          for (const event of waiting) apply(event);
        });
    };
    if (this.#first) {
      this.#first = null;
      this.updates.snapshot_loaded();
    } else {
      take_board(take_first_snapshot());
    }
    const stop_rejoin = this.#host.on_rejoin(() => take_board(null));
    const drag = this.#host.install_drag_regions(document);
    const stop_ctrl = this.#track_ctrl();
    const stop_notes = this.notes.start();
    return () => {
      stopped = true;
      stop_rejoin();
      cancel_later();
      stop_notes();
      stop_updates();
      drag();
      stop_ctrl();
      this.canvas.dispose();
      this.links.dispose();
      this.previews.dispose();
      if (this.#layout_timer !== null) clearTimeout(this.#layout_timer);
      this.toast.dispose();
      this.side.dispose();
      for (const u of unlisteners) void u.then((f) => f());
    };
  }
}
