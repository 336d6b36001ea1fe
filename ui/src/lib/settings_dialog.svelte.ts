// The settings dialog's state: the settings as they were when it opened, the working copy the
// controls change (applied on screen at once, saved only by OK), and OK and Cancel.
import { translate } from "./i18n.svelte";
import type { AgentKind, Settings } from "./records";
import { error_text } from "./tip";
import { AGENT_ORDER } from "../views/new_task";

/** The default agents offered, in order; Gemini CLI only while it is the chosen one. */
export function default_agent_choices(current: AgentKind): AgentKind[] {
  return AGENT_ORDER.filter((a) => a !== "gemini" || current === "gemini");
}

export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 20;

/** What the dialog needs of the page. */
export interface SettingsHost {
  /** The page's settings now. */
  current(): Readonly<Settings>;
  /** Merges the settings into the page's and applies them; nothing is saved. */
  adopt(settings: Readonly<Settings>): void;
  /** Merges, applies and saves the whole record (save_settings). */
  change(settings: Readonly<Settings>): Promise<void>;
  /** Sends a whole record with save_settings as it is. */
  save(settings: Readonly<Settings>): Promise<unknown>;
  /** agent_hooks_remove. */
  remove_hooks(): Promise<unknown>;
  /** The dialog's messages, shown as toasts. */
  saved(text: string, bad: boolean): void;
}

/**
 * SettingsDialogState: one per opening of the dialog.
 *
 * Lifecycle: made when the dialog opens (the working copy is applied at once); it ends with OK,
 * which closes only after the save (and the hooks' removal) succeeded, or with Cancel, which puts
 * the opening settings back. Once OK has sent the working copy to the back end, Cancel sends the
 * opening settings again: a save that could not write the file, or a removal that failed after a
 * good save, leaves the new record in the back end's memory, and the next snapshot would bring
 * it back.
 */
export class SettingsDialogState {
  readonly #host: SettingsHost;
  readonly #saved: Readonly<Settings>;
  #working = $state.raw<Settings>() as Settings;
  #busy = $state(false);
  /** The OK under way, which a Cancel waits for before it restores the back end's copy. */
  #pending: Promise<boolean> | null = null;
  #sent = false;
  #cancelled = false;

  constructor(host: SettingsHost) {
    this.#host = host;
    this.#saved = { ...host.current() };
    this.#working = { ...this.#saved };
    host.adopt(this.#working);
  }

  get working(): Readonly<Settings> {
    return this.#working;
  }

  get saved(): Readonly<Settings> {
    return this.#saved;
  }

  /** OK is under way. */
  get busy(): boolean {
    return this.#busy;
  }

  /** Changes one setting and applies the whole working copy. */
  set<K extends keyof Settings>(key: K, value: Settings[K]): void {
    this.#working = { ...this.#working, [key]: value };
    this.#host.adopt(this.#working);
  }

  /** Saves the working copy; true when the dialog may close. */
  ok(): Promise<boolean> {
    if (this.#busy || this.#cancelled) return Promise.resolve(false);
    this.#busy = true;
    this.#pending = this.#save(this.#working).finally(() => {
      this.#busy = false;
      this.#pending = null;
    });
    return this.#pending;
  }

  async #save(working: Readonly<Settings>): Promise<boolean> {
    try {
      this.#sent = true;
      await this.#host.change(working);
      if (this.#saved.agent_hooks && !working.agent_hooks) await this.#host.remove_hooks();
      if (!this.#cancelled) this.#host.saved(translate("set.saved"), false);
      return true;
    } catch (error) {
      if (!this.#cancelled) this.#host.saved(error_text(error), true);
      return false;
    }
  }

  /**
   * Puts the opening settings back on screen, and in the back end when OK had sent others (after
   * that OK's own calls, so that the restore is the last word).
   */
  cancel(): void {
    if (this.#cancelled) return;
    this.#cancelled = true;
    this.#host.adopt(this.#saved);
    const restore = () => {
      if (!this.#sent) return;
      this.#host.save({ ...this.#saved }).catch((error: unknown) => {
        this.#host.saved(error_text(error), true);
      });
    };
    if (this.#pending) void this.#pending.then(restore);
    else restore();
  }
}
