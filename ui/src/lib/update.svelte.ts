// The page's updater: the running version, the update the last check found, what the updater is
// doing, the automatic checks on their timers, and the install with its download progress.
import type { Channel } from "./bridge/channel";
import { BridgeError } from "./bridge/host";
import type { UpdateInfo, UpdateProgress } from "./records";

export const FIRST_CHECK_MS = 4000;
export const CHECK_EVERY_MS = 21_600_000;

export type UpdatePhase = "idle" | "checking" | "uptodate" | "error" | "downloading" | "installing";

/** What the updater needs of the page and the back end. */
export interface UpdateSources {
  /** Sends update_check or update_install straight through the bridge. */
  invoke<T>(command: "update_check" | "update_install", args?: Record<string, unknown>): Promise<T>;
  channel(onmessage: (message: UpdateProgress) => void): Channel<UpdateProgress>;
  app_version(): Promise<string>;
  /** The `auto_update` setting. */
  auto_update(): boolean;
  /** The snapshot's `packaged`: a store install, which updates itself. */
  packaged(): boolean;
  /** Whether the snapshot arrived: until then the settings are defaults, not the user's. */
  loaded(): boolean;
  /** Saves the open notes, at most for a short while, before the restart. */
  save_notes(): Promise<void>;
}

/**
 * UpdateState: one per page.
 *
 * Lifecycle: start() asks for the version and starts the timers; the function it answers stops
 * them. A check or install keeps running when the view that started it closes; answers that
 * arrive after the stop are dropped. An automatic check that falls before the snapshot waits for
 * it (snapshot_loaded()).
 */
export class UpdateState {
  #current = $state("");
  #available = $state<UpdateInfo | null>(null);
  #phase = $state<UpdatePhase>("idle");
  #progress = $state(0);
  #dismissed = $state(false);
  readonly #sources: UpdateSources;
  #running = false;
  /** An automatic check fell due before the snapshot arrived. */
  #check_due = false;
  /** install_update runs (including the check before a retry and the notes' save). */
  #installing = false;
  /** The last install failed: the back end no longer holds the update it offered. */
  #install_failed = false;

  constructor(sources: UpdateSources) {
    this.#sources = sources;
  }

  get current(): string {
    return this.#current;
  }
  get available(): UpdateInfo | null {
    return this.#available;
  }
  get phase(): UpdatePhase {
    return this.#phase;
  }
  get progress(): number {
    return this.#progress;
  }
  get dismissed(): boolean {
    return this.#dismissed;
  }
  get store(): boolean {
    return this.#sources.packaged();
  }
  /** Whether the banner is up: an update found and not put off. */
  get offered(): boolean {
    return this.#available !== null && !this.#dismissed && !this.store;
  }

  dismiss(): void {
    this.#dismissed = true;
  }

  start(): () => void {
    this.#running = true;
    this.#sources
      .app_version()
      .then((version) => {
        if (this.#running && typeof version === "string") this.#current = version;
      })
      .catch(() => undefined);
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void this.#automatic();
      every = setInterval(() => void this.#automatic(), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      this.#running = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }

  /** The snapshot arrived: an automatic check that fell due meanwhile runs now. */
  snapshot_loaded(): void {
    if (!this.#check_due) return;
    this.#check_due = false;
    void this.#automatic();
  }

  async #automatic(): Promise<void> {
    if (!this.#running) return;
    if (!this.#sources.loaded()) {
      this.#check_due = true;
      return;
    }
    await this.check_for_update(false);
  }

  async check_for_update(manual: boolean): Promise<void> {
    if (this.#phase === "downloading" || this.#phase === "installing") return;
    if (this.store || (!manual && !this.#sources.auto_update())) return;
    this.#phase = "checking";
    try {
      const found = await this.#sources.invoke<UpdateInfo | null>("update_check");
      if (found) {
        this.#available = { version: found.version, notes: found.notes ?? "" };
        this.#dismissed = false;
        this.#phase = "idle";
      } else {
        this.#available = null;
        this.#phase = manual ? "uptodate" : "idle";
      }
      // The back end holds what this check found (or nothing): a retry installs from here.
      this.#install_failed = false;
    } catch {
      this.#phase = manual ? "error" : "idle";
    }
  }

  async install_update(): Promise<void> {
    if (this.#installing || this.#phase === "downloading" || this.#phase === "installing") return;
    this.#installing = true;
    try {
      if (this.#install_failed) {
        // A failed install emptied the back end's pending update: ask again, and install only
        // what that check offers.
        await this.check_for_update(true);
        if (this.#install_failed || this.#phase !== "idle") return;
      }
      if (!this.#available) return;
      this.#phase = "downloading";
      this.#progress = 0;
      // The restart ends the page: open notes are saved first.
      await this.#sources.save_notes().catch(() => undefined);
      const channel = this.#sources.channel((message) => this.#on_progress(message));
      try {
        await this.#sources.invoke<null>("update_install", { onEvent: channel });
        // The restart was asked for; the banner stays on "installing" until the page goes.
        this.#phase = "installing";
      } catch (error) {
        channel.close();
        if (this.#restarting(error)) {
          this.#phase = "installing";
        } else {
          this.#phase = "error";
          this.#install_failed = true;
        }
      }
    } finally {
      this.#installing = false;
    }
  }

  /**
   * Whether a failed install call is the restart itself: the whole package arrived and then the
   * back end went away before its answer reached the page.
   */
  #restarting(error: unknown): boolean {
    const arrived = this.#phase === "installing" || this.#progress >= 1;
    return arrived && error instanceof BridgeError && error.reason === "unreachable";
  }

  #on_progress(message: UpdateProgress): void {
    if (this.#phase !== "downloading") return;
    if ("finished" in message && message.finished) {
      this.#phase = "installing";
      return;
    }
    const { got, total } = message as { got?: number; total?: number | null };
    if (typeof total === "number" && total !== 0) {
      this.#progress = Math.min(1, (got ?? 0) / total);
    }
  }
}
