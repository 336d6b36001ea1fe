// The board's first snapshot, asked for as soon as the page's script runs, so that the answer
// travels while the page's scripts settle; the page takes it once, and mounts when it is in (or
// after a short wait at most), so that its first frame already shows the board.
import type { AppState } from "./records";

/** The longest the page waits for the first snapshot before it mounts without it. */
export const FIRST_WAIT_MS = 250;

let asked: Promise<AppState> | null = null;
let answered: AppState | null = null;

/** Sends the first question for the board; a second call changes nothing. */
export function ask_first_snapshot(ask: () => Promise<AppState>): void {
  if (asked) return;
  const question = ask();
  asked = question;
  // Its answer is kept as it comes, for the page to draw as it mounts; its failure is the
  // taker's to show, and none is reported as unhandled meanwhile.
  question.then(
    (state) => {
      if (asked === question) answered = state;
    },
    () => undefined,
  );
}

/**
 * Resolves once the first snapshot is answered (or failed) and whatever else the first frame
 * needs (`also`) has settled, or after `ms` at most.
 */
export function first_snapshot_in(
  also: readonly Promise<unknown>[] = [],
  ms: number = FIRST_WAIT_MS,
): Promise<void> {
  const waits = asked ? [asked, ...also] : [...also];
  if (waits.length === 0) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    void Promise.allSettled(waits).then(done);
  });
}

/** The question sent early, once; null when none was sent or it was taken already. */
export function take_first_snapshot(): Promise<AppState> | null {
  const answer = asked;
  asked = null;
  answered = null;
  return answer;
}

/** The first snapshot when its answer is in already, taken with its question; else null. */
export function take_answered_snapshot(): AppState | null {
  const state = answered;
  if (state) take_first_snapshot();
  return state;
}
