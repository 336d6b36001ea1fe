// One open note's editing state: its text, whether it loaded, its save status, the stamp of its
// last read or write, and the queue through which its writes go one after another, each with the
// stamp the one before it answered.
//
// Life: loading (read-only) -> loaded, or failed to load (read-only for good, never written).
// While loaded, every edit restarts a 1 s timer whose end saves; a save that the back end refuses
// as changed outside puts the note in conflict, where autosaves wait for "reload" or "keep mine".
// The last save (the tab or the window closing) writes edits that cannot reach the note into a
// sibling note instead of dropping them.
import { error_text } from "./tip";
import { editor_text, file_text } from "./note_text";
import type { NoteEntry } from "./records";

export type NoteStatus = "saved" | "saving" | "failed" | "conflict";
export type NoteMode = "edit" | "view";

/** What an editor asks of the back end, for its note. */
export interface NoteIo {
  read(name: string): Promise<{ text: string; stamp: string | null }>;
  write(name: string, text: string, expected: string | null): Promise<string | null>;
  /** Creates an empty note from a base name (the back end adds ".md" and a free suffix). */
  create(base: string): Promise<NoteEntry>;
}

export interface NoteEditorHost {
  io: NoteIo;
  /** The note's current name (it changes when the tab is renamed). */
  name(): string;
  /** Shows a command error (show_md_error). */
  on_error(error: unknown): void;
  /** Shows a message, an error when `bad`. */
  toast(text: string, bad: boolean): void;
  /** The translated texts the last save needs. */
  text(key: "md.savedAside" | "md.notSaved", name: string): string;
}

export const AUTOSAVE_MS = 1000;
export const HOLD_RETRY_MS = 300;

/** The bare code of a command error ("MD_CHANGED"), trimmed. */
export function error_code(error: unknown): string {
  return error_text(error).trim();
}

export class NoteEditorState {
  text = $state("");
  loaded = $state(false);
  mode = $state<NoteMode>("edit");
  status = $state<NoteStatus>("saved");
  /** Edits not yet handed to a write. */
  dirty = false;
  /** Saving waits while the note is being renamed. */
  held = false;
  stamp: string | null = null;
  /** Raised by every edit; a read started before an edit is stale. */
  edits = 0;
  #line_end: "\n" | "\r\n" = "\n";
  #queue: Promise<void> = Promise.resolve();
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** The code of the last write's failure, none after a success. */
  #last_failure: string | null = null;
  readonly #host: NoteEditorHost;

  constructor(host: NoteEditorHost) {
    this.#host = host;
  }

  #clear_timer(): void {
    if (this.#timer === null) return;
    clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** The first read; a failure is shown and leaves the note read-only. */
  async load(): Promise<void> {
    try {
      this.#apply(await this.#host.io.read(this.#host.name()));
      this.loaded = true;
    } catch (error) {
      this.#host.on_error(error);
    }
  }

  #apply(note: { text: string; stamp: string | null }): void {
    const { text, line_end } = editor_text(note.text);
    this.text = text;
    this.#line_end = line_end;
    this.stamp = note.stamp;
    this.dirty = false;
    this.status = "saved";
  }

  /** Takes a new text as an edit; a note that has not loaded takes none. */
  edit(text: string): boolean {
    if (!this.loaded) return false;
    this.text = text;
    this.edits += 1;
    this.dirty = true;
    if (this.status !== "conflict") this.status = "saving";
    this.#clear_timer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.save();
    }, AUTOSAVE_MS);
    return true;
  }

  /**
   * Hands the edits to the save queue and answers the queue, which settles once this write (and
   * every one before it) is done. `force` writes over the file whatever its stamp ("keep mine").
   */
  save(force = false, quiet = false): Promise<void> {
    this.#clear_timer();
    if (this.held) {
      setTimeout(() => void this.save(force, quiet), HOLD_RETRY_MS);
      return this.#queue;
    }
    if (!this.dirty || !this.loaded || (this.status === "conflict" && !force)) return this.#queue;
    const name = this.#host.name();
    const text = file_text(this.text, this.#line_end);
    this.dirty = false;
    this.status = "saving";
    this.#queue = this.#queue.then(async () => {
      try {
        this.stamp = await this.#host.io.write(name, text, force ? null : this.stamp);
        this.#last_failure = null;
        if (!this.dirty) this.status = "saved";
      } catch (error) {
        this.dirty = true;
        this.#last_failure = error_code(error);
        if (this.#last_failure === "MD_CHANGED") {
          this.status = "conflict";
        } else {
          this.status = "failed";
          if (!quiet) this.#host.on_error(error);
        }
      }
    });
    return this.#queue;
  }

  /** Reads the file again: not over unsaved edits unless forced; a failure changes nothing. */
  async reload(force = false): Promise<void> {
    if (!this.loaded || (!force && (this.dirty || this.held))) return;
    const edits = this.edits;
    await this.#queue;
    try {
      const note = await this.#host.io.read(this.#host.name());
      if (force || (this.edits === edits && !this.dirty)) this.#apply(note);
    } catch {
      // A background read fails silently.
    }
  }

  set_held(on: boolean): void {
    this.held = on;
  }

  /**
   * The save of a closing tab or window. Edits that cannot reach the note (it changed outside,
   * or it cannot be written) go to a sibling note "<stem>-conflict.md", which a message names;
   * edits of a note whose folder is gone are lost, and a message says so.
   */
  async save_last(): Promise<void> {
    if (!this.loaded) return;
    this.#clear_timer();
    await this.save(false, true);
    await this.#queue;
    if (!this.dirty) return;
    const name = this.#host.name();
    if (this.status === "conflict" || this.#last_failure === "MD_IO") {
      await this.#save_aside(name);
    } else if (this.#last_failure === "MD_GONE") {
      this.#host.toast(this.#host.text("md.notSaved", name), true);
    }
  }

  async #save_aside(name: string): Promise<void> {
    const stem = name.replace(/\.md$/i, "");
    try {
      const entry = await this.#host.io.create(`${stem}-conflict`);
      await this.#host.io.write(entry.name, file_text(this.text, this.#line_end), null);
      this.dirty = false;
      this.#host.toast(this.#host.text("md.savedAside", entry.name), false);
    } catch {
      this.#host.toast(this.#host.text("md.notSaved", name), true);
    }
  }

  /** Stops the autosave timer (the editor goes away). */
  dispose(): void {
    this.#clear_timer();
  }
}
