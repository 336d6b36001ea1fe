// The page's note tabs: the folder a new note goes to, opening notes as tabs, renaming a note
// tab, the open notes kept in local storage across starts, the last save (and for a fresh note
// the discard) of a closing note tab, and the texts of the notes commands' errors.
import type { BoardStore } from "./board.svelte";
import type { CommandClient } from "./command_client";
import { translate, type TextKey } from "./i18n.svelte";
import { note_editors, with_note_held } from "./note_editors";
import type { NoteEntry, Project } from "./records";
import { read_key, write_key } from "./storage";
import { new_tab_id, type TabsStore, type WorkTab } from "./tabs.svelte";
import { error_text } from "./tip";
import type { ViewMode } from "../views/view_mode";

export const NOTES_KEY = "kivo.notes.v1";

/** One remembered note tab. */
export interface StoredNote {
  projectId: string;
  taskId: string | null;
  name: string;
  path: string;
  fresh: boolean;
  active: boolean;
}

/** Where notes go: the selected task's folder, else the current project's. */
export interface NoteContext {
  project_id: string;
  task_id: string | null;
}

export interface NotesHost {
  client: Pick<CommandClient, "mdCreate" | "mdList" | "mdRename" | "mdDiscardIfEmpty">;
  board: BoardStore;
  tabs: TabsStore;
  mode(): ViewMode;
  selected_task(): string | null;
  current_project(): Project | null;
  /** Makes the tab current (and its task the selected one). */
  select_tab(tab: WorkTab): void;
  /** A note tab was appended: on the canvas it gets a place. */
  placed(tab_id: string): void;
  /** Opens the add-project dialog (a note was asked for with no project). */
  add_project(): void;
  close_menus(): void;
  toast(text: string, bad: boolean): void;
}

const MD_TEXTS: Readonly<Record<string, TextKey>> = {
  MD_NAME: "md.errName",
  MD_EXISTS: "md.errExists",
  MD_GONE: "md.errGone",
  MD_IO: "md.errIo",
  MD_NOT_STARTED: "md.errNotStarted",
  MD_ENCODING: "md.errEncoding",
};

/** The text of a notes command's error: the translated text of its code, any other text as is. */
export function md_error_text(error: unknown): string {
  const text = error_text(error).trim();
  const key = MD_TEXTS[text];
  return key ? translate(key) : text;
}

/** The name a note tab's rename field starts with: without a final ".md", in any case. */
export function rename_value(name: string): string {
  return name.replace(/\.md$/i, "");
}

/** The name a rename field's text asks for: trimmed, ".md" added unless it ends so; or none. */
export function renamed_name(input: string): string | null {
  const name = input.trim();
  if (name === "") return null;
  return /\.md$/i.test(name) ? name : `${name}.md`;
}

function stored_note(value: unknown): StoredNote | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const task = v.taskId ?? null;
  if (typeof v.projectId !== "string" || typeof v.name !== "string" || typeof v.path !== "string")
    return null;
  if (task !== null && typeof task !== "string") return null;
  return {
    projectId: v.projectId,
    taskId: task,
    name: v.name,
    path: v.path,
    fresh: v.fresh === true,
    active: v.active === true,
  };
}

/** The remembered note tabs; anything that is not a JSON array counts as none. */
export function read_stored_notes(text: string | null): StoredNote[] {
  // Nothing stored is the common case at start: answered without a parse that throws.
  if (text === null) return [];
  let value: unknown = null;
  try {
    value = JSON.parse(text ?? "");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.map(stored_note).filter((n): n is StoredNote => n !== null);
}

export class NotesStore {
  /** The note tab whose name is being edited. */
  #renaming = $state<string | null>(null);
  /** Storage is written once the restore at start-up has finished. */
  #restored = $state(false);
  /** Remembered notes whose folder could not be listed at start-up, kept for a later start. */
  #aside = $state<StoredNote[]>([]);
  readonly #host: NotesHost;

  constructor(host: NotesHost) {
    this.#host = host;
  }

  get renaming(): string | null {
    return this.#renaming;
  }

  /** The selected task and its project, else the current project; none without projects. */
  context(): NoteContext | null {
    const project = this.#host.current_project();
    if (!project) return null;
    const selected = this.#host.selected_task();
    const task = this.#host.board.tasks.find(
      (t) => t.id === selected && t.project_id === project.id,
    );
    return { project_id: project.id, task_id: task?.id ?? null };
  }

  show_md_error(error: unknown): void {
    this.#host.toast(md_error_text(error), true);
  }

  /** The notes of the context, for the New menu's list; none (after the message) on failure. */
  async list_here(): Promise<NoteEntry[] | null> {
    const context = this.context();
    if (!context) return [];
    try {
      return await this.#host.client.mdList(context.project_id, context.task_id);
    } catch (error) {
      this.#host.close_menus();
      this.show_md_error(error);
      return null;
    }
  }

  /** Opens a listed note, or without one creates a new note and opens it. */
  async open_note(entry?: NoteEntry): Promise<void> {
    this.#host.close_menus();
    const context = this.context();
    if (!context) {
      this.#host.add_project();
      return;
    }
    try {
      const note =
        entry ??
        (await this.#host.client.mdCreate(
          context.project_id,
          context.task_id,
          translate("md.base"),
        ));
      const open = this.#host.tabs.tabs.find((t) => t.md?.path === note.path);
      if (open) {
        this.#host.select_tab(open);
        return;
      }
      const tab = this.#append(context.project_id, context.task_id, note, entry === undefined);
      this.#host.select_tab(tab);
    } catch (error) {
      this.show_md_error(error);
    }
  }

  #append(project_id: string, task_id: string | null, note: NoteEntry, fresh: boolean): WorkTab {
    const tab = this.#host.tabs.append({
      id: new_tab_id(),
      kind: "md",
      taskId: task_id,
      projectId: project_id,
      title: note.name,
      alive: true,
      start: null,
      md: { name: note.name, path: note.path, fresh },
    });
    this.#host.placed(tab.id);
    return tab;
  }

  start_rename(tab_id: string): void {
    if (this.#host.tabs.find(tab_id)?.kind === "md") this.#renaming = tab_id;
  }

  end_rename(): void {
    this.#renaming = null;
  }

  /** Renames the tab's note as the field asks; its pending save goes under the old name first. */
  async rename_note_tab(tab_id: string, input: string): Promise<void> {
    this.#renaming = null;
    const tab = this.#host.tabs.find(tab_id);
    const md = tab?.md;
    const name = renamed_name(input);
    if (!tab || !md || name === null || name === md.name) return;
    try {
      const entry = await with_note_held(tab.id, () =>
        this.#host.client.mdRename(tab.projectId, tab.taskId, md.name, name),
      );
      md.name = entry.name;
      md.path = entry.path;
      md.fresh = false;
      tab.title = entry.name;
    } catch (error) {
      this.show_md_error(error);
    }
  }

  /** What local storage keeps: the open note tabs in order, then the notes set aside. */
  stored(): StoredNote[] {
    const active = this.#host.tabs.active;
    const open: StoredNote[] = [];
    for (const tab of this.#host.tabs.tabs) {
      if (tab.kind !== "md" || !tab.md) continue;
      open.push({
        projectId: tab.projectId,
        taskId: tab.taskId,
        name: tab.md.name,
        path: tab.md.path,
        fresh: tab.md.fresh,
        active: tab.id === active,
      });
    }
    const paths = new Set(open.map((n) => n.path));
    return [...open, ...this.#aside.filter((n) => !paths.has(n.path))];
  }

  /** Reopens the note tabs of the last run that are still there (after the first snapshot). */
  async restore_note_tabs(): Promise<void> {
    const { board, tabs, client } = this.#host;
    const entries = read_stored_notes(read_key(NOTES_KEY)).filter(
      (n) =>
        board.project(n.projectId) !== undefined &&
        (n.taskId === null ||
          board.tasks.some((t) => t.id === n.taskId && t.project_id === n.projectId)),
    );
    const key = (n: StoredNote) => JSON.stringify([n.projectId, n.taskId]);
    const listings = new Map<string, Promise<NoteEntry[] | null>>();
    for (const n of entries) {
      if (!listings.has(key(n)))
        listings.set(
          key(n),
          client.mdList(n.projectId, n.taskId).catch(() => null),
        );
    }
    const listed = new Map<string, NoteEntry[] | null>();
    for (const [k, answer] of listings) listed.set(k, await answer);
    const aside: StoredNote[] = [];
    let show: WorkTab | null = null;
    for (const n of entries) {
      const notes = listed.get(key(n));
      if (!notes) {
        aside.push({ ...n, active: false });
        continue;
      }
      const note = notes.find((e) => e.name === n.name);
      if (!note || tabs.tabs.some((t) => t.md?.path === note.path)) continue;
      const tab = this.#append(n.projectId, n.taskId, note, n.fresh);
      if (show === null || n.active) show = tab;
    }
    this.#aside = aside;
    const current = tabs.find(tabs.active);
    const keep_current = current !== undefined && current.kind !== "md";
    if (
      show &&
      this.#host.mode() !== "lanes" &&
      this.#host.selected_task() === null &&
      !keep_current
    )
      this.#host.select_tab(show);
  }

  /** A note tab closed: its last save, then for a fresh note the discard when it is empty. */
  async #closed(tab: WorkTab): Promise<void> {
    const md = tab.md;
    if (!md) return;
    await note_editors.get(tab.id)?.save_last();
    if (md.fresh) {
      await this.#host.client
        .mdDiscardIfEmpty(tab.projectId, tab.taskId, md.name)
        .catch(() => undefined);
    }
  }

  /** Starts the store: the restore after the first snapshot, the storage, the close hook. */
  start(): () => void {
    let restoring = false;
    const stop_effects = $effect.root(() => {
      $effect(() => {
        if (!this.#host.board.loaded || restoring) return;
        restoring = true;
        void this.restore_note_tabs().finally(() => (this.#restored = true));
      });
      $effect(() => {
        const text = JSON.stringify(this.stored());
        if (this.#restored) write_key(NOTES_KEY, text);
      });
    });
    const stop_hook = this.#host.tabs.on_close((tab) =>
      tab.kind === "md" ? this.#closed(tab) : undefined,
    );
    return () => {
      stop_hook();
      stop_effects();
    };
  }
}
