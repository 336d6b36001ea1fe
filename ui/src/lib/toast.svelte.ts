// The page's one transient message: 4 s, or 9 s for an error; a new one replaces the current.
// When its time is up it fades out for a moment before it is gone.
import { motion_ms } from "./motion";

export interface Toast {
  readonly text: string;
  readonly bad: boolean;
  readonly n: number;
  /** True while the toast fades out. */
  readonly leaving: boolean;
}

/** How long a toast fades out. */
export const TOAST_FADE_MS = 150;

export class ToastState {
  #current = $state<Toast | null>(null);
  #timer: ReturnType<typeof setTimeout> | null = null;
  #n = 0;

  get current(): Toast | null {
    return this.#current;
  }

  show(text: string, bad = false): void {
    this.#n += 1;
    this.#current = { text, bad, n: this.#n, leaving: false };
    this.#wait(bad ? 9000 : 4000, () => this.#leave());
  }

  /** Stops the hide timer (page teardown). */
  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #leave(): void {
    const current = this.#current;
    if (!current) return;
    const fade = motion_ms(TOAST_FADE_MS);
    if (fade === 0) {
      this.#current = null;
      return;
    }
    this.#current = { ...current, leaving: true };
    this.#wait(fade, () => (this.#current = null));
  }

  #wait(ms: number, then: () => void): void {
    this.dispose();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      then();
    }, ms);
  }
}
